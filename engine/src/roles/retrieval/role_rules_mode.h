#pragma once
// How far role rules reach, from CORVANE_ROLE_RULES (trimmed, ASCII lower-cased): "off" keeps
// the roles catalog unbuilt and offers no roles; "assign" offers retrieved roles to planners
// but binds none to plan nodes; anything else, unset included, also binds them (enforce).
// Read afresh on every call; safe from any thread.

#include <cstdint>

namespace corvane::roles {

enum class RoleRulesMode : std::uint8_t { Off, Assign, Enforce };

RoleRulesMode role_rules_mode();

}  // namespace corvane::roles
