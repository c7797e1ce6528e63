/*
 * Turns one environment variable into a mode: only the two exact words below weaken it, so a
 * misspelt value still enforces.
 */
#include "roles/retrieval/role_rules_mode.h"

#include <string>

#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::roles {

RoleRulesMode role_rules_mode() {
  std::string value = to_lower_ascii(env_var_nonblank("CORVANE_ROLE_RULES").value_or(""));
  if (value == "off") return RoleRulesMode::Off;
  if (value == "assign") return RoleRulesMode::Assign;
  return RoleRulesMode::Enforce;
}

}  // namespace corvane::roles
