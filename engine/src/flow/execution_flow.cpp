/*
 * Reads a JSON value into a flow, stage by stage, and builds the flow used when there is none to
 * read. The parser looks up each stage object and hands it to that stage's reader, which fills
 * gaps with defaults, so a bad member inside a stage does not reject the flow. A stage that is
 * present but empty differs from a missing one: an empty intake object gives an intake with
 * default values, a missing one leaves the optional unset, and `choose_flow_path` branches on
 * that.
 */
#include "flow/execution_flow.h"

#include <cmath>

#include "core/json.h"

namespace corvane::flow {

namespace {

using model::parse_role_kind;

// The member `name` when it is an object, else null.
const json::Value* stage(const json::Value& parent, std::string_view name) {
  const json::Value* value = json::member(parent, name);
  return value && value->is_object() ? value : nullptr;
}

// The role named by the string member `name`, or none (missing, not a string, no role slot).
std::optional<RoleSlot> role_member(const json::Value& parent, std::string_view name) {
  const json::Value* value = json::member(parent, name);
  if (!value || !value->is_string()) return std::nullopt;
  return parse_role_kind(value->get_ref<const std::string&>());
}

bool bool_member(const json::Value& parent, std::string_view name) {
  const json::Value* value = json::member(parent, name);
  // Only a JSON true switches a flag on; the string "true" and the number 1 both read as false.
  return value && value->is_boolean() && value->get<bool>();
}

// Only a non-negative whole number counts, capped at 255; anything else is the default 4.
std::uint8_t max_depth_member(const json::Value& parent) {
  const json::Value* value = json::member(parent, "maxDepth");
  if (!value) return 4;
  // Tested before the signed case because an unsigned number also passes `is_number_integer`, and
  // one beyond the signed range would not survive the 64-bit signed read. So 300 gives 255, while
  // -1 and 2.5 both give 4.
  if (value->is_number_unsigned()) return static_cast<std::uint8_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), 255));
  if (value->is_number_integer()) {
    auto number = value->get<std::int64_t>();
    return number < 0 ? 4 : static_cast<std::uint8_t>(std::min<std::int64_t>(number, 255));
  }
  return 4;
}

ExecutionFlow::Intake read_intake(const json::Value& object) {
  ExecutionFlow::Intake intake;
  // An unknown role name falls back just as a missing one does. Roles read without `value_or`,
  // such as the orchestrator, stay unset instead, which leaves that part of the flow off.
  intake.complexity_binding = role_member(object, "complexityBinding").value_or(RoleSlot::ComplexityAnalyzer);
  if (const json::Value* threshold = json::member(object, "threshold"); threshold && threshold->is_number()) {
    intake.threshold = static_cast<float>(threshold->get<double>());
  }
  intake.escalate_on_delegators = bool_member(object, "escalateOnDelegators");
  return intake;
}

ExecutionFlow::Planning read_planning(const json::Value& object) {
  return ExecutionFlow::Planning{role_member(object, "plannerBinding").value_or(RoleSlot::Planner),
                                 role_member(object, "orchestrator")};
}

ExecutionFlow::Execution read_execution(const json::Value& object) {
  ExecutionFlow::Execution execution;
  execution.device_use = bool_member(object, "deviceUse");
  execution.agent_binding = role_member(object, "agentBinding").value_or(RoleSlot::Agent);
  execution.subagent_binding = role_member(object, "subAgent");
  // The object's presence is what enables delegation: an empty one gives the default role and
  // depth 4.
  if (const json::Value* delegator = stage(object, "delegator")) {
    execution.delegator = ExecutionFlow::Delegator{role_member(*delegator, "binding").value_or(RoleSlot::Delegator),
                                                   max_depth_member(*delegator)};
  }
  return execution;
}

ExecutionFlow::Finalize read_finalize(const json::Value& object) {
  ExecutionFlow::Finalize finalize;
  if (const json::Value* reviewer = stage(object, "reviewer")) {
    const json::Value* mode = json::member(*reviewer, "mode");
    // Any mode other than the exact string "final", including a missing one, means a review per
    // node.
    bool final_only = mode && mode->is_string() && mode->get_ref<const std::string&>() == "final";
    finalize.reviewer = ExecutionFlow::FinalizeReviewer{final_only ? ReviewMode::Final : ReviewMode::PerNode,
                                                        role_member(*reviewer, "binding").value_or(RoleSlot::Reviewer)};
  }
  finalize.summarizer_binding = role_member(object, "summarizer");
  return finalize;
}

}  // namespace

FlowParseOutcome parse_execution_flow(const json::Value& value) {
  if (!value.is_object()) return FlowAbsent{};
  const json::Value* execution = stage(value, "execution");
  // Checked before the other stages are read, so a flow with only intake and planning is
  // unreadable, not partly filled.
  if (!execution) return FlowUnreadable{};
  ExecutionFlow flow;
  if (const json::Value* intake = stage(value, "intake")) flow.intake = read_intake(*intake);
  if (const json::Value* planning = stage(value, "planning")) flow.planning = read_planning(*planning);
  if (const json::Value* finalize = stage(value, "finalize")) flow.finalize = read_finalize(*finalize);
  flow.execution = read_execution(*execution);
  return flow;
}

// `flow_run_options` compares whole flows with this value to recognise the built-in one, so
// changing a field here also changes which configured flows count as built-in. A configuration
// that spells out exactly these values compares equal too.
ExecutionFlow default_execution_flow() {
  ExecutionFlow flow;
  flow.intake = ExecutionFlow::Intake{RoleSlot::ComplexityAnalyzer, 0.65f, false};
  flow.planning = ExecutionFlow::Planning{RoleSlot::Planner, RoleSlot::PlanOrchestrator};
  flow.execution = ExecutionFlow::Execution{true, RoleSlot::Agent, RoleSlot::SubAgent,
                                            ExecutionFlow::Delegator{RoleSlot::Delegator, 4}};
  flow.finalize = ExecutionFlow::Finalize{ExecutionFlow::FinalizeReviewer{ReviewMode::PerNode, RoleSlot::Reviewer},
                                          RoleSlot::Summarizer};
  return flow;
}

}  // namespace corvane::flow
