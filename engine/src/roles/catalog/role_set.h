#pragma once
// The roles a catalog is built from: the verified pack's roles, changed by the customer role
// rules of the published configuration (`roleRules`). Each rule is a binding that carries a
// complete role (its frozen base), which replaces the pack role of the same id or joins the
// set, and optionally an overlay whose "promptOverlay" text the role's prompt block shows.
//
// Plain values; built and changed by one owner (the roles start-up) before anyone else sees
// them. No input/output; `apply_config_role_rules` logs its two warnings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"
#include "roles/role_record.h"
#include "roles/catalog/roles_pack.h"

namespace corvane::roles {

// Only `prompt_overlay` acts; the other members are kept as given ("rules" and
// "placeholders" as compact JSON text, empty when absent or null).
struct CustomerOverlay {
  std::optional<std::string> id;
  std::string rules;
  std::optional<std::string> prompt_overlay;
  std::string placeholders;
};

struct ConfigRoleBinding {
  std::string public_id;
  RoleRuleSet base;  // the frozen base: the role this binding puts into the set
  std::string catalog_version;
  std::optional<CustomerOverlay> overlay;
  std::string target;  // compact JSON text; "null" when absent
  std::int64_t order = 0;
  bool enabled = false;
};

struct RoleSet {
  std::string pack_version;
  // The pack's roles in pack order, then the applied bases; this order fixes the vector
  // ordinals of the catalog built from it.
  std::vector<RoleRuleSet> roles;
  // The applied bindings, by `order`, then base id byte-wise, then item order.
  std::vector<ConfigRoleBinding> bindings;
};

// The pack's roles, every one checked by `validate_role`; the first message refuses the set.
tl::expected<RoleSet, std::string> build_role_set(const RolesPack& pack);

// One binding from its object form (unknown keys skipped) or its array of up to seven
// values; Serialization errors in the JSON reader's words ("missing field `base`").
Result<ConfigRoleBinding> read_config_role_binding(const json::Value& value);

// Applies the enabled bindings of `role_rules` ({"items": [...]}; anything else changes
// nothing) in item order, skipping with a warning an item that does not read ("[role_rules]
// bad roleRules item skipped: {}") or whose base fails validation ("[role_rules] frozen base
// failed validation — skipped"), then sorts the bindings. Never fails.
void apply_config_role_rules(RoleSet& set, const json::Value& role_rules);

}  // namespace corvane::roles
