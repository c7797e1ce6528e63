#pragma once
// The plan executor: runs a plan graph to the end, group by group. Each pass takes the nodes
// whose dependencies are completed, groups them by parallelGroup and runs only the first
// group, its nodes at the same time as named tasks; a node runs its iterations one after
// another, within its iteration and token budgets, and a finished iteration is judged by the
// reviewer when there is one. A failed node blocks its dependents; the rest of the plan goes
// on. The completed set is saved after every group, and a later run of the same planId
// starts from it. After a stop no new group starts and the executor returns what it has.
//
// The executor does not know how a node runs: the caller's `NodeRunner` runs one iteration.
// `execute_plan` blocks until the plan ends; the runner, the reviewer and the context are
// borrowed by the nodes of a group at once and must be safe to share between threads.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/run_services.h"
#include "agent/stop_signal.h"
#include "pipeline/graph/execution_graph.h"
#include "pipeline/graph/plan_state.h"
#include "pipeline/graph/plan_store.h"

namespace corvane::pipeline {

// The output of a node whose run failed before it answered: "(node error: {cause})".
inline constexpr std::string_view kNodeErrorLead = "(node error:";
std::string node_error_text(std::string_view cause);

// The result of one iteration of one node.
struct NodeRunResult {
  std::string output;
  std::vector<std::string> artifacts;
  std::uint64_t tokens_used = 0;
  bool finished = false;  // the run ended with its task done; only a finished result can be ok
  // The run was cut short by a failure of the model or the engine, not by the task: the output
  // reports that failure rather than the node's work.
  bool internal_error = false;
};

// Runs one iteration of a node; called from the node's own task, for several nodes at once.
class NodeRunner {
 public:
  virtual ~NodeRunner() = default;
  // `iteration` counts from 1. Blocks until the iteration ends; should end soon once `stop`
  // asks the run to stop.
  virtual NodeRunResult start(const PlanNode& node, std::uint32_t iteration, const agent::StopSignal& stop) = 0;
};

// A node's final result: ok or failed (partial is only ever an iteration's status).
struct NodeOutcome {
  NodeStatus status = NodeStatus::Failed;
  std::string expected;  // when failed: the node's expected result description
  std::string got;       // when failed: the failing iteration's output
  std::string output;    // the last iteration's output
  bool internal_error = false;  // the last iteration's run was cut short by an internal failure

  bool operator==(const NodeOutcome&) const = default;
};

struct NodeRecord {
  std::string node_id;
  NodeOutcome outcome;

  bool operator==(const NodeRecord&) const = default;
};

struct PlanRunResult {
  std::set<std::string> completed;  // also those completed by an earlier run
  std::set<std::string> blocked;    // failed nodes and everything that depends on them
  std::vector<NodeRecord> records;  // one per node run in this call, in the order run
};

// Runs the graph from its saved state. `reviewer` may be none; a critique that was not
// reviewed (the review call failed) counts as no reviewer.
PlanRunResult execute_plan(const ExecutionGraph& graph, const PlanContext& context, NodeRunner& runner,
                           const std::shared_ptr<agent::AnswerReviewer>& reviewer, const agent::StopSignal& stop = {});

// Runs one node's iterations (at most maxIterations, 0 counting as 1), appending one
// checkpoint per iteration; a failed checkpoint append is ignored.
NodeOutcome run_plan_node(const PlanNode& node, NodeRunner& runner,
                          const std::shared_ptr<agent::AnswerReviewer>& reviewer, const PlanContext& context,
                          const agent::StopSignal& stop = {});

// In graph order, the nodes in neither set whose dependencies are all completed.
std::vector<const PlanNode*> ready_plan_nodes(const ExecutionGraph& graph, const std::set<std::string>& completed,
                                              const std::set<std::string>& blocked);

// The ready nodes in groups: a node with a parallelGroup joins that group (created where the
// group is first named), one without forms a group of its own; groups in order of creation,
// nodes in ready order.
std::vector<std::vector<const PlanNode*>> group_ready_nodes(const std::vector<const PlanNode*>& ready);

}  // namespace corvane::pipeline
