/*
 * Checks how a configuration's models become warm-up items and how the configuration's own fetcher
 * judges such items. The first tests pass a models value to required_role_models or
 * collect_model_warmup_items and compare the resulting list; the later ones skip that step and
 * hand made-up items straight to the fetcher. An empty answer from the fetcher means the item
 * passes, and a text is the reason it failed. The fixture points the configuration and model
 * folders into a temporary directory, so roles.json and the store index exist only where a test
 * writes them first.
 */
#include "serve/warmup/warmup_models.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "model/role_models/builtin_model_source.h"
#include "model/builtin_role_models.h"
#include "model/store/store_index.h"
#include "model/store/store_key.h"
#include "roles/catalog/roles_catalog.h"
#include "serve/boot/models_phase.h"
#include "support/temp_dir.h"

namespace corvane::serve::warmup {
namespace {
namespace fs = std::filesystem;
using corvane::testing::write_text;
using published_config::ModelSource;
using published_config::ResolvedConfig;
using boot::ResourceFetcher;
using boot::config_warmup_fetcher;

struct Described {
  std::string slot;
  std::string role;
  std::string ref;
  bool required;
  // The defaulted comparison is what lets EXPECT_EQ compare whole vectors of these rows.
  bool operator==(const Described&) const = default;
};

// Keeps the order of the input, so the tables below also fix the order in which slots are
// reported.
std::vector<Described> describe(const std::vector<RequiredModel>& models) {
  std::vector<Described> out;
  for (const auto& m : models) out.push_back({m.slot, m.role, m.source.ref, m.required});
  return out;
}

// Every role slot bound to `target`, except those in `except`.
json::Value all_slots(const std::string& target, std::map<std::string, std::string> except = {}) {
  json::Value roles = json::Value::object();
  // The list has to name each slot that can need a local model. A slot left out would be unbound,
  // take its built-in model and add an item the tables do not expect.
  for (const char* slot : {"complexityAnalyzer", "planner", "planOrchestrator", "agent", "subAgent", "delegator",
                           "subDelegator", "reviewer", "summarizer", "docResearcher", "codeResearcher"}) {
    // `except` is taken by value because operator[] needs a map it may modify; the contains()
    // check keeps that operator from inserting empty entries.
    roles[slot] = except.contains(slot) ? except[slot] : target;
  }
  return roles;
}

std::string builtin_ref(std::string_view role) {
  // The lookup result is dereferenced unchecked, so `role` must be one that has a default local
  // model.
  return model::builtin_model_source(*model::default_local_model(role)).ref;
}

class WarmupModelsTest : public ::testing::Test {
 protected:
  corvane::testing::TempDir temp;
  ScopedEnv config_env{"CORVANE_CONFIG_DIR", (temp.path() / "config").string()};
  ScopedEnv models_env{"CORVANE_MODELS_DIR", (temp.path() / "models").string()};

  static ResolvedConfig config(json::Value models, std::string version = "3") {
    ResolvedConfig out;
    out.config_id = "cfg";
    out.version = std::move(version);
    out.models = std::move(models);
    return out;
  }
};

TEST_F(WarmupModelsTest, SlotsTakeTheirBindingOrTheirBuiltInModel) {
  const json::Value cloud = {{"id", "cloud"}, {"provider", "cloud"}, {"modelIdentifier", "gpt-x"}};
  const json::Value local = {{"id", "local"},
                             {"provider", "hf"},
                             {"source", {{"kind", "gguf"}, {"ref", "org/repo/m.gguf"}, {"digest", "b3:aa"}}}};
  // The blanks around the identifier are deliberate: the expected ref is the trimmed "llama3".
  const json::Value ollama = {{"id", "llama"}, {"provider", "ollama"}, {"modelIdentifier", " llama3 "},
                              {"endpoint", "http://127.0.0.1:11434"}};
  const json::Value onnx_core = {{"id", "core"}, {"provider", "onnx"}, {"source", {{"kind", "onnx"}, {"ref", "core"}}}};
  struct Case {
    std::string name;
    json::Value models;
    std::vector<Described> expected;
  };
  // Slots are walked in a fixed order and the first one to need a model names it. Eleven unbound
  // slots shrink to four rows because several share a role: planOrchestrator stands for all that
  // use the coding model. In the same way, agent and reviewer both bound to "local" give one row,
  // under agent. A binding to an unknown id falls back to the built-in model, but
  // complexityAnalyzer adds no row even then. Only the Ollama row is not required.
  const std::vector<Case> cases = {
      {"no roles object: the four built-in rows once each",
       json::Value::array({cloud}),
       {{"planner", "planner", builtin_ref("planner"), true},
        {"planOrchestrator", "coding", builtin_ref("coding"), true},
        {"reviewer", "reviewer", builtin_ref("reviewer"), true},
        {"summarizer", "summarization", builtin_ref("summarization"), true}}},
      {"every slot on a cloud model needs nothing local", {{"items", {cloud}}, {"roles", all_slots("cloud")}}, {}},
      {"an Ollama binding is optional",
       {{"items", {cloud, ollama}}, {"roles", all_slots("cloud", {{"agent", "llama"}})}},
       {{"agent", "ollama", "llama3", false}}},
      {"a local binding takes its source; a duplicate slot adds nothing",
       {{"items", {cloud, local}}, {"roles", all_slots("cloud", {{"agent", "local"}, {"reviewer", "local"}})}},
       {{"agent", "coding", "org/repo/m.gguf", true}}},
      {"a binding to no entry takes the built-in row",
       {{"items", {cloud}}, {"roles", all_slots("cloud", {{"reviewer", "missing"}, {"complexityAnalyzer", "missing"}})}},
       {{"reviewer", "reviewer", builtin_ref("reviewer"), true}}},
      {"the engine's own ONNX core needs no download",
       {{"items", {cloud, onnx_core}}, {"roles", all_slots("cloud", {{"agent", "core"}})}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(required_role_models(config(c.models))), c.expected);
  }
}

TEST_F(WarmupModelsTest, RolesJsonServesOnlySlotsTheConfigurationLeavesUnbound) {
  // Both entries are of the embedded kind and need no download, so a slot that really is served
  // from this file disappears from the result.
  write_text(temp.path() / "config" / "roles.json",
             R"({"reviewer": {"kind": "embedded", "id": "mine"}, "summarizer": {"kind": "embedded", "id": "mine"}})");
  const json::Value cloud = {{"id", "cloud"}, {"provider", "cloud"}, {"modelIdentifier", "gpt-x"}};
  json::Value roles = all_slots("cloud", {{"reviewer", "missing"}});
  // Removing the key is different from binding it to an unknown id: the unknown id still counts as
  // a binding and would bring in the built-in summarizer.
  roles.erase("summarizer");
  // The reviewer's binding names no entry: its built-in row, whatever roles.json says; the
  // unbound summarizer is roles.json's.
  EXPECT_EQ(describe(required_role_models(config({{"items", {cloud}}, {"roles", roles}}))),
            (std::vector<Described>{{"reviewer", "reviewer", builtin_ref("reviewer"), true}}));
}

TEST_F(WarmupModelsTest, ModelItemsCarryTheStoreKeyVersionAndDigest) {
  // The other slots are bound to a cloud model, so the agent's model is the one item.
  const json::Value models = {
      {"items",
       {{{"id", "cloud"}, {"provider", "cloud"}, {"modelIdentifier", "gpt-x"}},
        {{"id", "local"}, {"provider", "hf"}, {"source", {{"kind", "gguf"}, {"ref", "org/repo/m.gguf"}, {"digest", "b3:aa"}}}}}},
      {"roles", all_slots("cloud", {{"agent", "local"}})}};
  // The empty version is passed on purpose; it turns into "0" in the item and so into "@0" at the
  // end of its resource key.
  auto items = collect_model_warmup_items(config(models, ""));
  ASSERT_EQ(items.size(), 1u);
  // Rebuilds the source by hand so that the item's id is checked against the store's key function
  // and not against a copied text.
  ModelSource source;
  source.ref = "org/repo/m.gguf";
  source.digest = "b3:aa";
  EXPECT_EQ(items[0].id, model::model_store_key_for_spec(source));
  EXPECT_EQ(items[0].version, "0");
  EXPECT_EQ(items[0].detail, "b3:aa");
  EXPECT_TRUE(items[0].required);
  EXPECT_EQ(items[0].kind, model::CatalogItemKind::Model);
  EXPECT_EQ(items[0].origin, model::WarmupOrigin::Official);
  EXPECT_EQ(model::resource_key(items[0]), "Model:" + items[0].id + "@0");
}

TEST_F(WarmupModelsTest, AnInstalledModelIsCheckedAgainstTheSha256ItsConfigurationDeclares) {
  // SHA-256 of the four bytes "GGUF" that every installed file below holds.
  const std::string sha = "b83633aa785344791618f2fddf131b010ea04912a60430760b070bad293f65bd";
  std::string upper = sha;
  // The cast matters because toupper is undefined for negative values, which a plain char may
  // hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_text(temp.path() / "models" / "a.gguf", "GGUF");
  write_text(temp.path() / "models" / "b.gguf", "GGUF");
  write_text(temp.path() / "models" / "ollama--m" / "m.ollama", "GGUF");
  model::StoreIndex index;
  // One entry has a recorded digest, one has none, and one is an Ollama marker file; the id
  // "absent" is left out altogether. The size of 4 matches the bytes written above.
  index.entries = {{"with-digest", "a.gguf", 4, false, 0, "b3:aa", {}},
                   {"no-digest", "b.gguf", 4, false, 0, {}, {}},
                   {"marker", "ollama--m/m.ollama", 4, false, 0, "b3:bb", {}}};
  ASSERT_TRUE(model::save_store_index(index));

  struct Case {
    std::string id;
    std::optional<std::string> digest;
    std::optional<std::string> failure;
  };
  // The store's side of the message is the computed SHA-256 whatever form the declaration takes.
  const std::string mismatch = "integrity mismatch for with-digest: store has sha256:" + sha + ", manifest expects ";
  // With no declared digest, presence is enough. A declared one is compared with the hash of the
  // file: the hex digits may be in either case and a trailing newline is ignored, but the
  // "sha256:" prefix must be lower case. An entry without a recorded digest still passes, since
  // its bytes can be hashed. The marker is refused although its file holds the same four bytes,
  // because a marker is not hashed in place of the model.
  const std::vector<Case> cases = {
      {"with-digest", std::nullopt, std::nullopt},
      {"with-digest", "sha256:" + sha, std::nullopt},
      {"with-digest", "sha256:" + upper, std::nullopt},
      {"with-digest", "sha256:" + sha + "\n", std::nullopt},
      // The recorded BLAKE3 digest is the store's own; a declaration is checked against bytes.
      {"with-digest", "b3:aa", mismatch + "b3:aa"},
      {"with-digest", "SHA256:" + sha, mismatch + "SHA256:" + sha},
      {"with-digest", "sha256:00", mismatch + "sha256:00"},
      {"no-digest", "sha256:" + sha, std::nullopt},
      {"marker", "sha256:" + sha,
       "integrity unverifiable for marker: manifest expects sha256:" + sha + " but the store has no recorded digest"},
      {"absent", std::nullopt, "model absent (Official) not present in the shared store"},
  };
  ResourceFetcher fetcher = config_warmup_fetcher({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.digest.value_or("(none)"));
    model::WarmupItem item{c.id, "3", c.digest, true, model::WarmupOrigin::Official, model::CatalogItemKind::Model};
    // The empty second argument is a stop token without a source, so no stop can ever be
    // requested.
    EXPECT_EQ(fetcher(item, {}), c.failure);
  }
}

TEST_F(WarmupModelsTest, SelectedLoopsRoutesAndRolesAreCheckedOnThisEngine) {
  // The folder is never created, so no loop can have a definition in it.
  ScopedEnv loops_env("CORVANE_LOOPS_DIR", (temp.path() / "loops").string());
  ResourceFetcher fetcher = config_warmup_fetcher({});
  auto item = [](model::CatalogItemKind kind, std::string id) {
    return model::WarmupItem{std::move(id), "3", std::nullopt, false, model::WarmupOrigin::Local, kind};
  };
  // Role and agent items pass whatever their id while no role catalog is live; loops and routes
  // get no such pass.
  EXPECT_EQ(fetcher(item(model::CatalogItemKind::Role, "any"), {}), std::nullopt);
  EXPECT_EQ(fetcher(item(model::CatalogItemKind::Agent, "any"), {}), std::nullopt);
  EXPECT_EQ(fetcher(item(model::CatalogItemKind::Loop, "nightly"), {}),
            "selected loop 'nightly' has no definition on this engine");
  // The fetcher was built from an empty configuration, which has no gateway policies for the route
  // to match.
  EXPECT_EQ(fetcher(item(model::CatalogItemKind::Route, "pii"), {}),
            "selected route 'pii' matches no gatewayPolicies guardrail in the artifact");
}

TEST_F(WarmupModelsTest, ASelectedRoleMustBeInTheLiveRoleCatalog) {
  // The live catalog is shared by the whole process, so it has to be put back, or the role
  // published below would make other tests' unknown roles fail.
  roles::ScopedLiveRoleCatalogReset reset;
  // Built before the catalog is published and used again afterwards, which shows that the fetcher
  // looks at the live catalog on each call and keeps no copy.
  ResourceFetcher fetcher = config_warmup_fetcher({});
  auto role = [](std::string id) {
    return model::WarmupItem{std::move(id), "3", std::nullopt, false, model::WarmupOrigin::Local,
                             model::CatalogItemKind::Role};
  };
  EXPECT_EQ(fetcher(role("role_def_unknown"), {}), std::nullopt) << "roles inactive: every role item passes";

  roles::RoleCatalog catalog("1");
  roles::RoleRuleSet known;
  known.id = "role_def_known";
  known.description = "Known.";
  known.components = {roles::RoleComponent::Agent};
  known.rules.task_flow = {roles::TaskStep{"1", "Do it", false, false}};
  known.prompt_overlay = "Do it.";
  // An empty result means the role was accepted; a text would be the reason for refusing it.
  ASSERT_EQ(roles::add_role_to_catalog(catalog, known, {}), std::nullopt);
  // The catalog is moved away here, so all roles must have been added before this line.
  ASSERT_TRUE(roles::publish_role_catalog(std::move(catalog)));
  EXPECT_EQ(fetcher(role("role_def_known"), {}), std::nullopt);
  EXPECT_EQ(fetcher(role("role_def_unknown"), {}),
            "selected role 'role_def_unknown' is not in the role catalog/rule space");
}

}  // namespace
}  // namespace corvane::serve::warmup
