#pragma once
// A node's role: which role, if any, a plan node follows, and its rendered prompt block (the
// role bindings of routing/role_bindings.h are another thing: they give a role slot its
// model). The role is the one the planner wrote into the node, else the one the running turn
// pins for the node (or for "root"), else the best retrieved role for the node's task; it must
// serve the node's component and ask nothing of the node's model that the model lacks. A role
// that does not fit is not assigned: the reason is a warning under
// "corvane_engine::cli::role_rules::bind" and the node runs without a role. Roles are assigned
// only in Enforce mode and once the role catalog is live.
//
// Keeps no state: every call reads the mode, the live catalog, the turn's pins (from the task
// context, so work started with the turn's context sees them) and the cached configuration
// afresh. Safe from any thread.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "roles/role_record.h"

namespace corvane::roles {

inline constexpr std::size_t kMaxOneLinerBytes = 700;

struct AssignedRole {
  std::string fragment;       // the role's prompt block
  std::string one_liner;      // trimmed and defanged; empty when the role has none or it was dropped
  std::string assigned_role_id;
  std::string source;         // "planner", "pin" or "retrieval"

  bool operator==(const AssignedRole&) const = default;
};

// What the node-prompt step knows of a node.
struct NodeRoleRequest {
  std::optional<std::string> planned_role_id;  // the node's roleId as the planner set it
  std::string node_key;                        // the node's id: looked up in the pins, written in warnings
  std::string task_text;                       // embedded and matched when the role is retrieved
  std::string model_reference;                 // the model the node runs on
  RoleComponent component = RoleComponent::Agent;
  bool retrieval_allowed = false;  // retrieval may choose when neither planner nor pin did
  bool root_fallback = false;      // the pin of "root" applies when none names the node key
};

// The role id of the running turn's first pin on `node_key`, else (with `root_fallback`) of
// its first pin on "root"; none outside a turn. The id is returned as pinned, empty included.
std::optional<std::string> find_turn_role_pin(std::string_view node_key, bool root_fallback);

// The capabilities the cached configuration lists for the model entry named by the trimmed
// reference (by id, else by name); the default capabilities when there is no configuration,
// no such entry or an empty list.
std::vector<std::string> model_capabilities_for(std::string_view model_reference);

// The assigned role, or none (see above). Blocks only to embed the task text, and only when it
// retrieves; a failed embedding leaves retrieval to the triggers.
std::optional<AssignedRole> assign_node_role(const NodeRoleRequest& request, std::stop_token stop = {});

}  // namespace corvane::roles
