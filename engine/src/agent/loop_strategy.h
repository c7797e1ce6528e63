#pragma once
// The strategies an agent run can follow and the rule that picks one for a run. Both the run
// entry and respond-and-finish call `select_loop_strategy` on the same context and get the
// same answer. Pure functions.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::agent {
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent {

enum class LoopStrategy : std::uint8_t {
  React = 0,
  Reflection = 1,
  PlanExecuteReplan = 2,
  OrchestratorWorker = 3,
  Durable = 4,
};

// "react", "reflection", "plan-execute-replan", "orchestrator-worker", "durable": the name as
// accepted and as reported.
std::string_view loop_strategy_name(LoopStrategy strategy);
// "React", "Reflection", "PlanExecuteReplan", "OrchestratorWorker", "Durable": the name the
// durable run log stores.
std::string_view loop_strategy_stored_name(LoopStrategy strategy);

// The text trimmed of white space, ASCII capitals lowered and every "_" made "-", then
// exactly one of the five names; none for anything else.
std::optional<LoopStrategy> parse_loop_strategy(std::string_view text);

// The context's `strategy`, when it parses and the allowed list (names that do not parse
// dropped) is empty or holds it; else the same test with `default_strategy`; else by `mode`
// ("chat" when absent), compared exactly: "goal" and "orchestrator" give plan-execute-replan,
// "delegator" orchestrator-worker, any other mode react. The fallback by mode ignores the
// allowed list.
LoopStrategy select_loop_strategy(const AgentToolContext& context);

}  // namespace corvane::agent
