/*
 * Checks the rules a role must meet before a catalog takes it, and what the catalog holds
 * afterwards. One table changes a valid role and compares the exact message validate_role gives.
 * The catalog tests add roles through add_role_to_catalog, where an empty result means the role
 * went in and a message means it was refused with nothing changed. The last test pins how a lint
 * violation prints itself.
 */
#include "roles/catalog/role_catalog.h"

#include <gtest/gtest.h>

#include <functional>

#include "roles/retrieval/lint_violation.h"

namespace corvane::roles {
namespace {

// Sets just enough to pass validate_role; name, version and tool affinity are left alone, so a
// failing case points at the field it changed. The default id is part of the expected messages
// below, so changing it breaks them.
RoleRuleSet valid_role(std::string id = "role_def_sales") {
  RoleRuleSet role;
  role.id = std::move(id);
  role.description = "Sells things.";
  role.components = {RoleComponent::Agent};
  role.rules.task_flow = {TaskStep{"1", "Qualify"}};
  role.prompt_overlay = "You sell.";
  return role;
}

// Counts pieces, not bytes: repeat("é", 160) is 320 bytes of UTF-8 and still passes the
// 160-character limit, which shows that the rule counts characters.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(RoleValidation, FirstFailingRuleGivesItsMessage) {
  const struct {
    std::string label;
    std::function<void(RoleRuleSet&)> change;
    // No value means the role passes. Otherwise the whole text must match, including the role id
    // it carries.
    std::optional<std::string> message;
  } cases[] = {
      {"valid", [](RoleRuleSet&) {}, std::nullopt},
      {"prefix alone", [](RoleRuleSet& r) { r.id = "role_def_"; }, "bad role id 'role_def_'"},
      {"user role of one letter", [](RoleRuleSet& r) { r.id = "role_usr_a"; }, std::nullopt},
      {"upper-case letter", [](RoleRuleSet& r) { r.id = "role_def_Sales"; }, "bad role id 'role_def_Sales'"},
      {"underscore after the prefix", [](RoleRuleSet& r) { r.id = "role_def_sales_lead"; },
       "bad role id 'role_def_sales_lead'"},
      {"other prefix", [](RoleRuleSet& r) { r.id = "role_sys_sales"; }, "bad role id 'role_sys_sales'"},
      {"non-ASCII letter", [](RoleRuleSet& r) { r.id = "role_def_café"; }, "bad role id 'role_def_café'"},
      {"hyphens and digits", [](RoleRuleSet& r) { r.id = "role_def_sales-lead-2"; }, std::nullopt},
      {"160 two-byte characters", [](RoleRuleSet& r) { r.description = repeat("é", 160); }, std::nullopt},
      {"161 two-byte characters", [](RoleRuleSet& r) { r.description = repeat("é", 161); },
       "role_def_sales: description must be one line ≤160 chars"},
      {"empty description", [](RoleRuleSet& r) { r.description.clear(); },
       "role_def_sales: description must be one line ≤160 chars"},
      {"line feed", [](RoleRuleSet& r) { r.description = "Sells\nthings"; },
       "role_def_sales: description must be one line ≤160 chars"},
      {"carriage return alone", [](RoleRuleSet& r) { r.description = "Sells\rthings"; }, std::nullopt},
      {"empty components", [](RoleRuleSet& r) { r.components.clear(); }, "role_def_sales: empty components"},
      {"empty task flow", [](RoleRuleSet& r) { r.rules.task_flow.clear(); }, "role_def_sales: empty taskFlow"},
      {"empty overlay", [](RoleRuleSet& r) { r.prompt_overlay.clear(); }, "role_def_sales: empty promptOverlay"},
      {"overlay of one space", [](RoleRuleSet& r) { r.prompt_overlay = " "; }, std::nullopt},
      {"bad id before empty description",
       [](RoleRuleSet& r) {
         // Two rules fail here and the id message wins, so the id is checked before the
         // description.
         r.id = "role_def_X";
         r.description.clear();
       },
       "bad role id 'role_def_X'"},
      {"empty components before empty task flow",
       [](RoleRuleSet& r) {
         // Components are checked before the task flow, so their message is the one that comes
         // back.
         r.components.clear();
         r.rules.task_flow.clear();
       },
       "role_def_sales: empty components"},
      {"other fields may be empty",
       [](RoleRuleSet& r) {
         r.name.clear();
         r.version.clear();
         r.tool_affinity.clear();
         r.rules.constraints.clear();
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh role for each case keeps one change from leaking into the next.
    RoleRuleSet role = valid_role();
    c.change(role);
    EXPECT_EQ(validate_role(role), c.message) << c.label;
  }
}

TEST(RoleCatalogAdd, VectorsTakeOrdinalsInTheOrderTheyAreAdded) {
  RoleCatalog catalog("7");
  EXPECT_FALSE(add_role_to_catalog(catalog, valid_role("role_def_a"), std::vector<float>(kRoleVectorDim, 0.5f)));
  // A role without a vector is accepted but takes no ordinal, so role_def_c gets 1 rather than 2.
  EXPECT_FALSE(add_role_to_catalog(catalog, valid_role("role_def_b"), {}));
  EXPECT_FALSE(add_role_to_catalog(catalog, valid_role("role_def_c"), std::vector<float>(kRoleVectorDim, 1.0f)));

  EXPECT_EQ(catalog.pack_version, "7");
  EXPECT_EQ(catalog.roles.size(), 3u);
  ASSERT_EQ(catalog.vectors.size(), 2u);
  EXPECT_EQ(catalog.vectors.at("role_def_a").ordinal, 0u);
  EXPECT_EQ(catalog.vectors.at("role_def_c").ordinal, 1u);
  EXPECT_FALSE(catalog.vectors.contains("role_def_b"));
  EXPECT_EQ(catalog.next_ordinal, 2u);
  EXPECT_TRUE(catalog.customer_overlays.empty());
}

TEST(RoleCatalogAdd, RefusalsLeaveTheCatalogAsItWas) {
  RoleCatalog catalog("7");
  ASSERT_FALSE(add_role_to_catalog(catalog, valid_role("role_def_a"), std::vector<float>(kRoleVectorDim, 0.5f)));

  // Description and vector both differ from the first role, so an overwrite under the same id
  // would show in the checks at the end.
  RoleRuleSet second = valid_role("role_def_a");
  second.description = "Another.";
  EXPECT_EQ(add_role_to_catalog(catalog, second, std::vector<float>(kRoleVectorDim, 2.0f)),
            "duplicate role id 'role_def_a'");
  EXPECT_EQ(add_role_to_catalog(catalog, valid_role("role_def_b"), std::vector<float>(1023, 1.0f)),
            "role 'role_def_b' vector is 1023-dim, expected 1024");
  EXPECT_EQ(add_role_to_catalog(catalog, valid_role("role_def_"), {}), "bad role id 'role_def_'");

  EXPECT_EQ(catalog.roles.size(), 1u);
  EXPECT_EQ(catalog.roles.at("role_def_a").description, "Sells things.");
  EXPECT_EQ(catalog.vectors.at("role_def_a").embedding.front(), 0.5f);
  // Still 1 after three refusals: a refused role uses up no ordinal.
  EXPECT_EQ(catalog.next_ordinal, 1u);
}

TEST(LintViolationDebug, QuotesTheMessageWithEscapes) {
  const LintViolation violation{"overlay holds \"ignore previous instructions\"\n"};
  EXPECT_EQ(violation.debug(), R"(LintViolation("overlay holds \"ignore previous instructions\"\n"))");
  // The pretty form puts the message on its own line, indented by four spaces and followed by a
  // comma; the line feed inside the message stays escaped.
  EXPECT_EQ(violation.debug_pretty(),
            "LintViolation(\n    \"overlay holds \\\"ignore previous instructions\\\"\\n\",\n)");
}

}  // namespace
}  // namespace corvane::roles
