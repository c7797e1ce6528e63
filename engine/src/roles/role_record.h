#pragma once
// One role (`RoleRuleSet`): how one kind of work is done, which plan-node components it
// serves, what it asks of the model, how retrieval finds it, its rules and task flow, and the
// advisory prompt text shown once it is bound. Roles reach the engine as JSON: inside the
// roles pack and as stored rows of catalog.db (JSON text), and as the base of a customer role
// binding (a parsed value). Every reader keeps the same rules: one problem reported at a time
// in the JSON reader's words, unknown keys refused, no partial record.
//
// Plain values that own their texts; copied freely and never changed after reading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"
#include "roles/role_rules.h"

namespace corvane::roles {

// The plan-node components a role may serve; the names are case-sensitive.
enum class RoleComponent : std::uint8_t { Agent, Delegator, SubDelegator, SubAgent };

struct RoleMeta {
  std::string category;
  std::vector<std::string> tags;

  bool operator==(const RoleMeta&) const = default;
};

struct RoleSelection {
  std::string embedding_text;      // embedded into the role's catalog vector
  std::vector<std::string> triggers;  // phrases that raise the role's score when the query holds them

  bool operator==(const RoleSelection&) const = default;
};

// The thirteen fields in declared order: the order of the array form and of the missing-key
// check. `one_liner` is empty and `body_file` none when their keys are absent; every other key
// is required.
struct RoleRuleSet {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  RoleMeta metadata;
  std::vector<RoleComponent> components;  // in the given order, repeats kept
  std::vector<std::string> capability_requirements;
  RoleSelection selection;
  RoleRules rules;
  std::string prompt_overlay;
  std::string one_liner;
  std::vector<std::string> tool_affinity;  // a hint for tool choice, never a grant
  std::optional<std::string> body_file;

  bool operator==(const RoleRuleSet&) const = default;
};

// One role from JSON text. Only white space may follow the value; an error ends with "at line
// {l} column {c}".
Result<RoleRuleSet> parse_role_rule_set(std::string_view text);
// One role from a parsed value, read in its byte-wise key order; errors carry no position.
Result<RoleRuleSet> role_rule_set_from_value(const json::Value& value);
// One role inside a larger JSON text (a roles pack), from that text's parsed value in text
// order; the caller places errors in the text.
Result<RoleRuleSet> role_rule_set_in_text(const json::Ordered& value);

// "agent", "delegator", "subDelegator", "subAgent"; anything else is "unknown variant `{}`,
// expected one of …".
Result<RoleComponent> parse_role_component(std::string_view name);
std::string_view role_component_name(RoleComponent component);

// The canonical role JSON stored in catalog.db: compact, the keys of every object in byte-wise
// order, non-ASCII written as UTF-8, `bodyFile` null when none, `oneLiner` only when not
// empty, and a step's flags only when set. `parse_role_rule_set` reads it back equal.
std::string canonical_role_json(const RoleRuleSet& role);

}  // namespace corvane::roles
