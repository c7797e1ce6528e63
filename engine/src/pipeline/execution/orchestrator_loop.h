#pragma once
// The orchestrator loop: runs a plan graph under a model bound to the orchestrator role. Each
// step the model is shown a compact digest of the execution state (one line per node with its
// status and an excerpt of its first output, the ready set, the budgets, the last action's
// result) and answers one action; the loop checks it against the plan's state and its caps
// (8 spawned nodes, 2 re-runs per node shared by replans and review redos, a forced run after
// 2 rejected run_node actions, 2 global-review rejections), applies it and asks again. Nodes
// run one at a time on the loop's thread. The loop ends when the model finalizes and the
// reviewer accepts (or there is none), when the model aborts, when nothing can move any more,
// when the step budget is spent, or, after a stop, at once with what ran; it keeps its state in
// memory only.
//
// `run_orchestrator_loop` blocks for the whole run; the caller, the runner and the reviewer
// are borrowed for its length.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/run_services.h"
#include "agent/stop_signal.h"
#include "pipeline/graph/execution_graph.h"
#include "pipeline/execution/plan_executor.h"
#include "pipeline/execution/routing_caller.h"

namespace corvane::pipeline {

inline constexpr std::uint32_t kOrchestratorStepBudget = 64;
inline constexpr std::string_view kOrchestratorRole = "planOrchestrator";

// One node run's output, in the order the runs completed.
struct OrchestratorResult {
  std::string node_id;
  std::string output;
  bool internal_error = false;  // as the node's run reported it

  bool operator==(const OrchestratorResult&) const = default;
};

struct OrchestratorOutcome {
  std::vector<std::string> completed;  // in byte order of the ids
  std::vector<OrchestratorResult> results;
};

struct DigestNode {
  std::string node_id;
  std::string type_name;  // "Root", "Delegator", … as `plan_node_type_name`
  std::string status;     // "completed", "blocked", "ready" or "pending"
  std::optional<std::string> output;  // of the node's first results entry
};

struct ExecutionDigest {
  std::vector<DigestNode> nodes;
  std::vector<std::string> ready;
  std::uint32_t step_index = 0;
  std::uint32_t step_budget = 0;
  std::uint32_t nodes_run = 0;
  std::string last_action_result;
};

ExecutionDigest build_execution_digest(const ExecutionGraph& graph, const std::set<std::string>& completed,
                                       const std::set<std::string>& blocked,
                                       const std::vector<OrchestratorResult>& results,
                                       const std::vector<std::string>& ready, std::uint32_t step_index,
                                       std::uint32_t nodes_run, std::uint32_t step_budget,
                                       const std::string& last_action_result);
// The digest as the model reads it (outputs cut to 60 characters and "…").
std::string render_execution_digest(const ExecutionDigest& digest);

// The orchestrator's fixed system prompt: eleven lines, no line feed after the last.
std::string_view orchestrator_system_prompt();

// Runs the graph node `node_id` (nothing when the graph has none) with iteration 0, appends
// its output to `results`, counts it and files it as completed or blocked.
void run_orchestrator_step(const ExecutionGraph& graph, NodeRunner& runner, const std::string& node_id,
                           std::set<std::string>& completed, std::set<std::string>& blocked,
                           std::vector<OrchestratorResult>& results, std::uint32_t& nodes_run,
                           const agent::StopSignal& stop);

// `reviewer` may be none; a critique that was not reviewed (its call failed) counts as none.
OrchestratorOutcome run_orchestrator_loop(const ExecutionGraph& graph, std::uint32_t step_budget,
                                          std::string_view role, const RoutedModelCaller& caller, NodeRunner& runner,
                                          const std::shared_ptr<agent::AnswerReviewer>& reviewer,
                                          const agent::StopSignal& stop = {});

// The loop's outcome as a plan run: completed ids; blocked every other id of `graph` and of the
// results; one record per results entry (ok when completed, else partial with its output).
PlanRunResult orchestrator_run_result(const OrchestratorOutcome& outcome, const ExecutionGraph& graph);

}  // namespace corvane::pipeline
