#pragma once
// How a plan node is put to its agent run, apart from the run itself: the node's work
// category, the model it runs on, the gate posture its role allows, its task message with the
// acceptance criteria, and its system prompt (the goal executor prompt, the sub-agent protocol
// prompt, or a persona assembled with the assigned role and the chosen specialist).
//
// Pure functions over the node, the process-wide role catalogue (read only) and constant
// texts; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model_step/size_guidance.h"
#include "pipeline/graph/plan_node.h"
#include "roles/retrieval/node_role.h"
#include "runtime/run_posture.h"

namespace corvane::pipeline {

enum class NodeCategory : std::uint8_t { Chat = 0, Coding = 1, Planning = 2, Research = 3 };

// "chat", "coding", "planning", "research".
std::string_view node_category_name(NodeCategory category);
// The category a mode keyword names; none for `ModeKeyword::None`.
std::optional<NodeCategory> category_for_keyword(agent::model_step::ModeKeyword keyword);

// The system prompt of root nodes and of delegator nodes without an assigned role: the agent
// persona's root prompt (the goal executor prompt).
std::string_view goal_executor_prompt();
// The sub-agent protocol prompt: the marked block of the built-in sub-agent prompt document,
// its placeholders left as written.
std::string_view subagent_protocol_prompt();

// The model of a node and where it came from.
struct NodeModel {
  std::string name;
  BindingOrigin source = BindingOrigin::PlanNode;

  bool operator==(const NodeModel&) const = default;
};

// Category and embedder get their fixed models ("classify", "embedder") from the trio;
// otherwise the first candidate present and not blank, trimmed (plan node, agent binding,
// configuration default); else the role's embedded default when allowed; else none.
std::optional<NodeModel> resolve_node_model(RoleKind role, const std::optional<std::string>& plan_node,
                                            const std::optional<std::string>& agent_binding,
                                            const std::optional<std::string>& config_default,
                                            bool allow_embedded_default);
// The role's embedded default model name: "classify" for the category classifier, else the
// slot's default ("coding" for the node roles).
std::string_view embedded_default_model(RoleKind role);

// Whether the live role catalogue holds `role_id` with the tag "risk:high".
bool role_is_high_risk(const std::optional<std::string>& role_id);
// The permission mode a node's run gets: ask instead of auto for a high-risk role, else as given.
runtime::PermissionMode mask_flag_for_high_risk_role(runtime::PermissionMode permission_mode, const std::optional<std::string>& role_id);

// The node's task message: the task unchanged when there is no expected result, no
// verification, no non-blank criterion and no role from the live catalogue; otherwise the
// trimmed task and its "ACCEPTANCE CRITERIA" block (expected result, criteria, the role's
// output contract, quality gates and gate steps, verification).
std::string build_node_task_prompt(const PlanNode& node, const std::optional<std::string>& role_id);

// The specialist a worker node runs as.
struct NodeSpecialist {
  std::string specialist_id;
  std::string prompt_overlay;
  std::vector<std::string> default_skills;
};

// The node's system prompt from its type, assigned role and specialist; `extra` is the plan run's
// extra instructions (may be empty).
std::string node_system_prompt(PlanNodeType type, const std::optional<roles::AssignedRole>& role,
                               const std::optional<NodeSpecialist>& specialist, std::string_view extra);

}  // namespace corvane::pipeline
