/*
 * Builds role sets from a three-role sample pack and lays customer rules over them, checking which
 * roles remain, how bindings are ordered and what is logged. Rules reach the code as JSON, with
 * bases made by the real serialiser, so a case differs from a valid rule just where it means to. A
 * refused pack role rejects the whole set, while a bad customer item costs that item and a
 * warning. Applying rules changes the set in place, so table cases build a fresh set for each run.
 */
#include "roles/catalog/role_set.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/status_line.h"
#include "roles/pack_fixtures.h"

namespace corvane::roles {
namespace {

using fixtures::sample_role;

// The order a, b, c matters: the tests compare it directly, and index 2 is role_def_c where one
// role is spoiled.
RolesPack sample_pack() {
  RolesPack pack;
  pack.pack_version = "3";
  pack.roles = {sample_role("role_def_a"), sample_role("role_def_b"), sample_role("role_def_c")};
  return pack;
}

// Serialising a real role and parsing it back gives a base that passes validation unless the
// description spoils it. The description also tells two bases with the same id apart.
json::Value base_json(const std::string& id, const std::string& description = "Customer role.") {
  RoleRuleSet role = sample_role(id);
  role.description = description;
  return json::Value::parse(canonical_role_json(role));
}

std::vector<std::string> ids(const RoleSet& set) {
  std::vector<std::string> out;
  for (const auto& role : set.roles) out.push_back(role.id);
  return out;
}

// Joins id and order, as in "role_def_a@-3", so one comparison covers both the sorting and the
// order value that was read.
std::vector<std::string> binding_ids(const RoleSet& set) {
  std::vector<std::string> out;
  for (const auto& binding : set.bindings) out.push_back(binding.base.id + "@" + std::to_string(binding.order));
  return out;
}

TEST(RoleSet, BuildKeepsPackOrderAndRefusesTheWholeSetOnOneBadRole) {
  auto set = build_role_set(sample_pack());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->pack_version, "3");
  EXPECT_EQ(ids(*set), (std::vector<std::string>{"role_def_a", "role_def_b", "role_def_c"}));
  EXPECT_TRUE(set->bindings.empty());

  // The spoiled role is the last of three, so two good roles come before it and the test shows
  // that no partial set is returned.
  RolesPack bad = sample_pack();
  bad.roles[2].rules.task_flow.clear();
  auto refused = build_role_set(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "role_def_c: empty taskFlow");
}

// A rule that applies removes the pack role with its id, if there is one, and appends its base at
// the end. Roles therefore follow item order, while bindings are sorted by order and then by id.
TEST(RoleSet, CustomerRulesReplaceOrAddRolesAndSortTheirBindings) {
  using json::Value;
  auto item = [](const std::string& id, Value extra = Value::object()) {
    Value out = {{"base", base_json(id)}, {"enabled", true}};
    // Extras are written last, so a key given here would also override `base` or `enabled`.
    for (auto& [key, value] : extra.items()) out[key] = value;
    return out;
  };
  const std::string skipped = "[role_rules] bad roleRules item skipped: ";
  struct Case {
    std::string name;
    Value rules;
    std::vector<std::string> roles;
    std::vector<std::string> bindings;
    std::vector<std::string> warnings;
  };
  // The expected roles wherever nothing applies: rules of the wrong shape and items not enabled
  // pass silently, while unreadable items are skipped with a warning.
  const std::vector<std::string> pack = {"role_def_a", "role_def_b", "role_def_c"};
  // Items may also be arrays read by position. In the array of seven, index 1 is the base, index 5
  // the order and index 6 the enabled flag, which gives role_def_a@2. An array of two stops before
  // the flag and counts as not enabled, without a warning; lengths one and eight are errors. With
  // orders 5 and 1, b is applied before a, so the roles end b, a, but the bindings sort to a@1,
  // b@5.
  const Case cases[] = {
      {"empty items", Value::parse(R"({"items":[]})"), pack, {}, {}},
      {"no items", Value::object(), pack, {}, {}},
      {"items not a list", Value::parse(R"({"items":{}})"), pack, {}, {}},
      {"not an object", Value::parse("[1]"), pack, {}, {}},
      {"not enabled", {{"items", {{{"base", base_json("role_def_a")}}}}}, pack, {}, {}},
      {"enabled replaces and moves to the end", {{"items", {item("role_def_a")}}},
       {"role_def_b", "role_def_c", "role_def_a"}, {"role_def_a@0"}, {}},
      {"a new id joins", {{"items", {item("role_usr_new")}}}, {"role_def_a", "role_def_b", "role_def_c", "role_usr_new"},
       {"role_usr_new@0"}, {}},
      {"no base", {{"items", {{{"enabled", true}}}}}, pack, {}, {skipped + "missing field `base`"}},
      {"fractional order", {{"items", {item("role_def_a", {{"order", 1.5}})}}}, pack, {},
       {skipped + "invalid type: floating point `1.5`, expected i64"}},
      {"negative order sorts first", {{"items", {item("role_def_b"), item("role_def_a", {{"order", -3}})}}},
       {"role_def_c", "role_def_b", "role_def_a"}, {"role_def_a@-3", "role_def_b@0"}, {}},
      {"base with a line feed", {{"items", {{{"base", base_json("role_def_a", "two\nlines")}, {"enabled", true}}}}},
       pack, {}, {"[role_rules] frozen base failed validation — skipped"}},
      {"orders 5 and 1", {{"items", {item("role_def_b", {{"order", 5}}), item("role_def_a", {{"order", 1}})}}},
       {"role_def_c", "role_def_b", "role_def_a"}, {"role_def_a@1", "role_def_b@5"}, {}},
      {"equal orders by id", {{"items", {item("role_def_b"), item("role_def_a")}}},
       {"role_def_c", "role_def_b", "role_def_a"}, {"role_def_a@0", "role_def_b@0"}, {}},
      {"array of two is not enabled", {{"items", {Value::array({"pub", base_json("role_def_a")})}}}, pack, {}, {}},
      {"array of seven", {{"items", {Value::array({"pub", base_json("role_def_a"), "", nullptr, nullptr, 2, true})}}},
       {"role_def_b", "role_def_c", "role_def_a"}, {"role_def_a@2"}, {}},
      {"array of eight", {{"items", {Value::array({"p", base_json("role_def_a"), "", nullptr, nullptr, 0, true, 1})}}},
       pack, {}, {skipped + "invalid length 8, expected fewer elements in array"}},
      {"array of one", {{"items", {Value::array({"p"})}}}, pack, {},
       {skipped + "invalid length 1, expected struct ConfigRoleBinding with 7 elements"}},
      {"item of another kind", {{"items", {5}}}, pack, {},
       {skipped + "invalid type: integer `5`, expected struct ConfigRoleBinding"}},
      {"null public id", {{"items", {item("role_def_a", {{"publicId", nullptr}})}}}, pack, {},
       {skipped + "invalid type: null, expected a string"}},
      {"overlay of another kind", {{"items", {item("role_def_a", {{"overlay", "text"}})}}}, pack, {},
       {skipped + "invalid type: string \"text\", expected struct CustomerOverlay"}},
      {"a bad item does not stop the next", {{"items", {5, item("role_def_a")}}},
       {"role_def_b", "role_def_c", "role_def_a"}, {"role_def_a@0"},
       {skipped + "invalid type: integer `5`, expected struct ConfigRoleBinding"}},
  };
  for (const auto& c : cases) {
    auto set = build_role_set(sample_pack());
    ASSERT_TRUE(set);
    // Opened after the build, so it holds just what applying the rules logs.
    ScopedLogCapture logs;
    apply_config_role_rules(*set, c.rules);
    EXPECT_EQ(ids(*set), c.roles) << c.name;
    EXPECT_EQ(binding_ids(*set), c.bindings) << c.name;
    std::vector<std::string> warnings;
    for (const auto& entry : logs.entries()) {
      EXPECT_EQ(entry.level, LogLevel::Warn);
      EXPECT_EQ(entry.target, "corvane_engine::cli::role_rules");
      warnings.push_back(entry.message);
    }
    // Stops here on a count mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(warnings.size(), c.warnings.size()) << c.name;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      // Expected texts are beginnings, which leaves room for detail the reader adds after them.
      EXPECT_TRUE(warnings[i].starts_with(c.warnings[i])) << c.name << ": " << warnings[i];
    }
  }
}

// Three outcomes must stay apart: no overlay, an overlay without a prompt, and an overlay whose
// prompt is an empty string. In the array form the prompt is the third element.
TEST(RoleSet, OverlaysAreReadInBothFormsAndNullMeansNone) {
  struct Case {
    std::string overlay;
    std::optional<std::string> prompt_overlay;
    bool has_overlay;
  };
  const Case cases[] = {
      {"null", std::nullopt, false},
      {R"({"promptOverlay":null})", std::nullopt, true},
      {R"({"promptOverlay":"","other":1})", "", true},
      {R"({"id":"o1","rules":{"x":1},"promptOverlay":"Be brief.","placeholders":[1]})", "Be brief.", true},
      {R"(["o1",null,"Be brief."])", "Be brief.", true},
  };
  for (const auto& c : cases) {
    // The item has no `enabled`, yet it must read without error; the flag decides whether a
    // binding is applied, not whether it can be read.
    json::Value item = {{"base", base_json("role_def_a")}, {"overlay", json::Value::parse(c.overlay)}};
    auto binding = read_config_role_binding(item);
    ASSERT_TRUE(binding) << c.overlay << ": " << binding.error().message();
    EXPECT_EQ(binding->overlay.has_value(), c.has_overlay) << c.overlay;
    if (binding->overlay) {
      EXPECT_EQ(binding->overlay->prompt_overlay, c.prompt_overlay) << c.overlay;
    }
  }
  auto five = read_config_role_binding({{"base", base_json("role_def_a")}, {"overlay", {1, 2, 3, 4, 5}}});
  EXPECT_FALSE(five);
}

TEST(RoleSet, TheLastItemForAnIdProvidesTheRole) {
  auto set = build_role_set(sample_pack());
  ASSERT_TRUE(set);
  json::Value first = {{"base", base_json("role_def_a", "First.")}, {"enabled", true}};
  json::Value second = {{"base", base_json("role_def_a", "Second.")}, {"enabled", true}};
  apply_config_role_rules(*set, {{"items", {first, second}}});
  EXPECT_EQ(ids(*set), (std::vector<std::string>{"role_def_b", "role_def_c", "role_def_a"}));
  // The second item replaced the role that the first had just appended, so the id appears once in
  // the roles, but both bindings are kept.
  EXPECT_EQ(set->roles.back().description, "Second.");
  EXPECT_EQ(set->bindings.size(), 2u);
}

}  // namespace
}  // namespace corvane::roles
