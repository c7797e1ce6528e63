/*
 * Puts a table of values, unset included, into the environment variable and checks the mode read
 * back for each: case and surrounding blanks are ignored, and text that names no mode, such as "0"
 * or "of f", gives Enforce.
 */
#include "roles/retrieval/role_rules_mode.h"

#include <gtest/gtest.h>

#include "core/seams.h"

namespace corvane::roles {
namespace {

TEST(RoleRulesModeSwitch, ValuesOfTheVariable) {
  const struct {
    std::optional<std::string> value;
    RoleRulesMode mode;
  } cases[] = {
      {std::nullopt, RoleRulesMode::Enforce}, {"", RoleRulesMode::Enforce},
      {"off", RoleRulesMode::Off},            {" OFF\t", RoleRulesMode::Off},
      {"assign", RoleRulesMode::Assign},      {"Assign ", RoleRulesMode::Assign},
      {"enforce", RoleRulesMode::Enforce},    {"0", RoleRulesMode::Enforce},
      {"of f", RoleRulesMode::Enforce},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CORVANE_ROLE_RULES", c.value);
    EXPECT_EQ(role_rules_mode(), c.mode) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace corvane::roles
