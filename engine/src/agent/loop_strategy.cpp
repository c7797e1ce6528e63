/*
 * Picks the loop strategy for a run and converts strategies to and from their names. The choice
 * goes from the requested strategy to the default one and then to the run's mode, and the first
 * that yields a strategy wins. One table serves both directions of naming.
 */
#include "agent/loop_strategy.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "agent/tool_context.h"
#include "core/unicode_text.h"

namespace corvane::agent {
namespace {

struct StrategyNames {
  LoopStrategy strategy;
  std::string_view name;
  std::string_view stored;
};

// The name functions index this table by enum value, so each row must stand at the position of its
// strategy's value. A reordered row would give wrong names without a compile error.
constexpr std::array<StrategyNames, 5> kStrategies = {{
    {LoopStrategy::React, "react", "React"},
    {LoopStrategy::Reflection, "reflection", "Reflection"},
    {LoopStrategy::PlanExecuteReplan, "plan-execute-replan", "PlanExecuteReplan"},
    {LoopStrategy::OrchestratorWorker, "orchestrator-worker", "OrchestratorWorker"},
    {LoopStrategy::Durable, "durable", "Durable"},
}};

// The candidate when it parses and the allowed list admits it.
std::optional<LoopStrategy> admitted(const std::optional<std::string>& candidate,
                                     const std::vector<LoopStrategy>& allowed) {
  if (!candidate) return std::nullopt;
  auto parsed = parse_loop_strategy(*candidate);
  if (!parsed) return std::nullopt;
  // An empty allowed list means no restriction.
  if (allowed.empty() || std::find(allowed.begin(), allowed.end(), *parsed) != allowed.end()) return parsed;
  return std::nullopt;
}

}  // namespace

std::string_view loop_strategy_name(LoopStrategy strategy) { return kStrategies[static_cast<std::size_t>(strategy)].name; }

std::string_view loop_strategy_stored_name(LoopStrategy strategy) {
  return kStrategies[static_cast<std::size_t>(strategy)].stored;
}

std::optional<LoopStrategy> parse_loop_strategy(std::string_view text) {
  // Works on a copy, so case, underscores and surrounding whitespace don't matter: "
  // Plan_Execute_Replan " becomes "plan-execute-replan". Only ASCII letters are lowered, and no
  // dash is inserted between run-together words.
  std::string key(trim_unicode(text));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  for (const auto& entry : kStrategies) {
    if (entry.name == key) return entry.strategy;
  }
  return std::nullopt;
}

LoopStrategy select_loop_strategy(const AgentToolContext& context) {
  std::vector<LoopStrategy> allowed;
  for (const auto& name : context.allowed_strategies) {
    if (auto parsed = parse_loop_strategy(name)) allowed.push_back(*parsed);
  }
  // A requested strategy that is absent, unknown or not allowed raises no error; the default gets
  // the same test next.
  if (auto chosen = admitted(context.strategy, allowed)) return *chosen;
  if (auto chosen = admitted(context.default_strategy, allowed)) return *chosen;
  // An absent mode is treated as "chat", which matches neither test below and ends at React. The
  // comparison is exact, so "Goal" ends there too.
  const std::string mode = context.mode.value_or("chat");
  if (mode == "goal" || mode == "orchestrator") return LoopStrategy::PlanExecuteReplan;
  if (mode == "delegator") return LoopStrategy::OrchestratorWorker;
  return LoopStrategy::React;
}

}  // namespace corvane::agent
