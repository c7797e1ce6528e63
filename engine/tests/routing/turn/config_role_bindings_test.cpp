/*
 * Checks how the "roles" object of a resolved configuration turns into role bindings. The binding
 * tests build a configuration, pass it to bind_config_role_models with a starting SegmentConfig,
 * and compare the returned bindings and notes with what is expected. That call also works on the
 * model catalog in the store, so the tests seed the catalog or the local model index first and
 * look at the catalog afterwards. The last two tests call the smaller helpers directly on parsed
 * JSON and entry lists.
 */
#include "routing/config_role_bindings.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "model/catalog/model_catalog.h"
#include "model/store_layout.h"
#include "support/temp_dir.h"

namespace corvane::routing {
namespace {

using model::ModelRef;

// The spaces in " org/qwen " matter: kLocalKey holds the trimmed reference, so the local model is
// found only if the reference is trimmed before the key is built.
const char* const kItems = R"([
  {"id": "gpt", "name": "GPT Cloud", "provider": "cloud", "endpoint": "https://api.example.com/v1"},
  {"id": "off1", "name": "Old Model", "provider": "cloud", "disabled": true},
  {"id": "off2", "provider": "cloud", "disabled": true},
  {"id": "loc", "name": "Local Qwen", "provider": "hf", "source": {"kind": "gguf", "ref": " org/qwen "}}
])";

const char* const kLocalKey = "mel1|hugging-face|org/qwen|gguf||latest";

// roles is spliced in as raw JSON text and the parse result is dereferenced unchecked, so callers
// must pass valid JSON.
published_config::ResolvedConfig config_with(const std::string& roles, const char* items = kItems) {
  published_config::ResolvedConfig config;
  config.models = *json::parse(std::string(R"({"items": )") + items + R"(, "roles": )" + roles + "}");
  return config;
}

ModelRef embedded(const char* id) { return ModelRef{ModelRef::Embedded{id}}; }
ModelRef catalog(const char* id, const char* name) { return ModelRef{ModelRef::Catalog{id, name}}; }

model::CatalogEntry catalog_entry(const char* id, const char* name) {
  model::CatalogEntry entry;
  entry.id = id;
  entry.name = name;
  entry.provider = model::Provider{model::Provider::OpenaiApi{}};
  entry.created_at = "2026-01-01T00:00:00+00:00";
  return entry;
}

// Loads the catalog at each call, so it shows what earlier bind_config_role_models calls left
// there.
bool catalog_has(std::string_view id) {
  for (const auto& entry : model::load_model_catalog()) {
    if (entry.id == id) return true;
  }
  return false;
}

void install_local_model() {
  const std::string file = "gguf--org--qwen/qwen.gguf";
  // "GGUF...." is eight bytes, the size_bytes given in the index below; change the two together.
  testing::write_text(model::models_dir() / file, "GGUF....");
  testing::write_text(model::models_dir() / "index.json",
                      std::string(R"({"entries": [{"key": ")") + kLocalKey + R"(", "file": ")" + file +
                          R"(", "size_bytes": 8}]})");
}

TEST(ConfigRoleBindings, SelectionsOfOneRole) {
  // "off1" is also a disabled item of the configuration and must go; "legacy" is known to the
  // catalog alone and must stay selectable.
  ASSERT_TRUE(model::save_model_catalog({{catalog_entry("off1", "stale"), catalog_entry("legacy", "Legacy")}}));
  // Lookups trim the selected text but keep its case: " gpt" finds gpt, while "cloud planner" does
  // not find "Cloud Planner". The word for the embedded model works the other way round:
  // "Embedded" is accepted, " embedded" is not and gives a note. An empty string or a number falls
  // back to the embedded model without a note. The cases share one catalog, which is not reset
  // between them.
  const struct {
    std::string roles;
    RoleSlot slot;
    ModelRef expected;
    std::string note;  // empty: none
  } cases[] = {
      {R"({"planner": "mdl_funded_planner"})", RoleSlot::Planner, catalog("mdl_funded_planner", "Cloud Planner"), ""},
      {R"({"agent": " Cloud Planner "})", RoleSlot::Agent, catalog("mdl_funded_planner", "Cloud Planner"), ""},
      // Adds the funded entry, but the lookups compare exactly.
      {R"({"agent": "cloud planner"})", RoleSlot::Agent, embedded("coding"),
       "model config: 'cloud planner' (role agent) is not in the published models or the catalog — using the "
       "embedded model"},
      {R"({"agent": "off1"})", RoleSlot::Agent, embedded("coding"),
       "model 'Old Model' (role agent) is disabled — its environment variable is not set; using the embedded model"},
      {R"({"agent": "off2"})", RoleSlot::Agent, embedded("coding"),
       "model 'off2' (role agent) is disabled — its environment variable is not set; using the embedded model"},
      {R"({"summarizer": "Old Model"})", RoleSlot::Summarizer, embedded("summarization"),
       "model 'Old Model' (role summarizer) is disabled — its environment variable is not set; using the embedded "
       "model"},
      {R"({"reviewer": "Embedded"})", RoleSlot::Reviewer, embedded("reviewer"), ""},
      {R"({"reviewer": " embedded"})", RoleSlot::Reviewer, embedded("reviewer"),
       "model config: ' embedded' (role reviewer) is not in the published models or the catalog — using the "
       "embedded model"},
      {R"({"agent": ""})", RoleSlot::Agent, embedded("coding"), ""},
      {R"({"agent": 7})", RoleSlot::Agent, embedded("coding"), ""},
      {R"({"agent": "GPT Cloud"})", RoleSlot::Agent, catalog("gpt", "GPT Cloud"), ""},
      {R"({"codeResearcher": " gpt"})", RoleSlot::CodeResearcher, catalog("gpt", "GPT Cloud"), ""},
      {R"({"agent": "Legacy"})", RoleSlot::Agent, catalog("legacy", "Legacy"), ""},
      {R"({"agent": "loc"})", RoleSlot::Agent, embedded("coding"),
       "model config: 'Local Qwen' (role agent) isn't downloaded yet — using the on-device default for now (it "
       "downloads in the background, then this role uses it)"},
  };
  for (const auto& c : cases) {
    SegmentConfig start = default_segment_config();
    // No case expects "prior", so a call that leaves the slot alone fails even where the embedded
    // model is the answer.
    set_role_binding(start, c.slot, catalog("prior", "Prior"));
    auto bound = bind_config_role_models(config_with(c.roles), start);
    // Starting from a copy makes the comparison cover the other slots too: they must come back
    // unchanged.
    SegmentConfig expected = start;
    set_role_binding(expected, c.slot, c.expected);
    EXPECT_EQ(bound.bindings, expected) << c.roles;
    EXPECT_EQ(bound.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note})
        << c.roles;
  }
  // This entry was not seeded: an early case added it, and it outlives later calls that do not
  // select it.
  EXPECT_TRUE(catalog_has("mdl_funded_planner"));
  EXPECT_TRUE(catalog_has("gpt"));
  EXPECT_FALSE(catalog_has("off1"));  // disabled: the stale catalog entry is gone
  EXPECT_FALSE(catalog_has("loc"));   // served on the device, never through the catalog
  EXPECT_TRUE(catalog_has("legacy"));
}

TEST(ConfigRoleBindings, LocalModelOnceDownloaded) {
  // Must come before the binding call: without the installed file the same item gives the "isn't
  // downloaded yet" note and the default model, as in the test above.
  install_local_model();
  auto bound = bind_config_role_models(config_with(R"({"agent": "Local Qwen", "planner": "nowhere"})"),
                                       default_segment_config());
  EXPECT_EQ(bound.bindings.binding(RoleSlot::Agent), embedded(kLocalKey));
  EXPECT_EQ(bound.bindings.binding(RoleSlot::Planner), embedded("planner"));
  // The single note belongs to the planner: the local model now binds silently, and one unknown
  // selection does not hold up the other role.
  ASSERT_EQ(bound.notes.size(), 1u);
  EXPECT_EQ(bound.notes[0],
            "model config: 'nowhere' (role planner) is not in the published models or the catalog — using the "
            "embedded model");
}

TEST(ConfigRoleBindings, OnlySelectableRolesAndOnlyWithRoles) {
  SegmentConfig start = default_segment_config();
  // A binding other than the default shows both kinds of damage: being replaced by "gpt" and being
  // reset.
  set_role_binding(start, RoleSlot::Embedder, catalog("mine", "Mine"));
  // Roles that configurations do not select stay as they were.
  auto bound = bind_config_role_models(config_with(R"({"embedder": "gpt", "adaptation": "gpt", "deviceUse": "gpt"})"),
                                       start);
  EXPECT_EQ(bound.bindings, start);
  EXPECT_TRUE(bound.notes.empty());

  // Without "roles" nothing happens: no binding changes and the catalog is not written.
  std::filesystem::remove(model::model_catalog_path());
  published_config::ResolvedConfig array_form;
  // In this form models is the bare item array, which has no place for "roles".
  array_form.models = *json::parse(kItems);
  bound = bind_config_role_models(array_form, start);
  EXPECT_EQ(bound.bindings, start);
  EXPECT_TRUE(bound.notes.empty());
  // The file was removed before the call, so a write to the catalog would have brought it back.
  EXPECT_FALSE(std::filesystem::exists(model::model_catalog_path()));
}

TEST(ConfigRoleBindings, FundedPlannerHelpers) {
  // This check is wider than the lookups above: it trims and also ignores case, so "  CLOUD
  // planner\t" counts. The whole text must still match, which rules out "mdl_funded_planner2", and
  // the embedder role does not count. An array, as the roles or as a role's value, selects
  // nothing.
  const struct {
    const char* roles;
    bool selected;
  } cases[] = {
      {R"({"planner": "mdl_funded_planner"})", true}, {R"({"delegator": "  CLOUD planner\t"})", true},
      {R"({"embedder": "mdl_funded_planner"})", false}, {R"({"planner": "mdl_funded_planner2"})", false},
      {R"(["mdl_funded_planner"])", false},           {R"({"planner": ["mdl_funded_planner"]})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roles_select_funded_planner(*json::parse(c.roles)), c.selected) << c.roles;
  }

  auto roles = *json::parse(R"({"agent": "mdl_funded_planner"})");
  std::vector<published_config::ConfigModelEntry> entries(1);
  entries[0].id = "other";
  entries[0].name = "Cloud Planner";  // already there by name: nothing added
  ensure_funded_planner_entry(entries, roles);
  EXPECT_EQ(entries.size(), 1u);
  // Looking for an existing entry respects case, unlike the selection check, so this name does not
  // stand in for "Cloud Planner" and an entry is appended after it.
  entries[0].name = "cloud planner";
  ensure_funded_planner_entry(entries, roles);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].id, "mdl_funded_planner");
  EXPECT_EQ(entries[1].provider, "platform-funded");
  EXPECT_EQ(entries[1].context_window, 1000000u);
  EXPECT_FALSE(entries[1].endpoint_or_binary.empty());
}

TEST(ConfigRoleBindings, DisabledEntriesAndCatalogRemoval) {
  // Only the boolean true disables: "c" carries the string "true" and is left out, as is the item
  // with neither id nor name.
  auto disabled = disabled_model_entries(*json::parse(R"({"items": [
      {"id": "a", "disabled": true}, {"name": "B", "disabled": true}, {"id": "c", "disabled": "true"},
      {"disabled": true}, {"id": "d", "displayName": "D", "disabled": true}, {"id": "e"}]})"));
  // Pairs of id and name in item order, with an empty string for the missing part; "d" takes its
  // name from displayName.
  std::vector<std::pair<std::string, std::string>> expected = {{"a", ""}, {"", "B"}, {"d", "D"}};
  EXPECT_EQ(disabled, expected);

  // Two entries share the id "x", and one call has to remove both.
  std::vector<model::CatalogEntry> entries = {catalog_entry("x", "1"), catalog_entry("y", "2"),
                                              catalog_entry("x", "3")};
  EXPECT_TRUE(remove_catalog_entries_by_id(entries, "x"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, "y");
  // With only "y" left nothing matches, and the result reports that nothing was removed.
  EXPECT_FALSE(remove_catalog_entries_by_id(entries, "X"));
}

}  // namespace
}  // namespace corvane::routing
