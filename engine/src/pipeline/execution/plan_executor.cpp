/*
 * Runs a plan in passes until nothing is ready or a stop is asked for. execute_plan starts from
 * the saved completed set; each pass spreads failures to dependents, picks the first group of
 * ready nodes and runs it through run_group, one task per node. Each task repeats run_plan_node's
 * iterations until the node is ok or failed and writes only its own outcome slot. The completed
 * and blocked sets are touched only between groups, by the calling thread, so they need no lock.
 */
#include "pipeline/execution/plan_executor.h"

#include <algorithm>
#include <limits>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "core/time_format.h"
#include "core/unicode_text.h"
#include "runtime/spawn.h"

namespace corvane::pipeline {
namespace {

constexpr std::size_t kCheckpointSummaryChars = 2000;

// Compares before adding, since a wrapped sum would be small and make a node far over its token
// cap look within it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A finished iteration is ok unless a reviewer judged it and asked for it to be redone.
bool iteration_ok(const PlanNode& node, const NodeRunResult& result,
                  const std::shared_ptr<agent::AnswerReviewer>& reviewer, const agent::StopSignal& stop) {
  // Tested first so that no review call is spent on a run that did not finish.
  if (!result.finished) return false;
  if (!reviewer) return true;
  const agent::Critique critique =
      reviewer->review(node.task, node.expected_result.description, result.output, stop.model_cancel().token());
  return !critique.reviewed || critique.accept;
}

// Adds to `blocked` every node that depends on a blocked one, directly or through others.
void propagate_failure(const ExecutionGraph& graph, std::set<std::string>& blocked) {
  // Repeats until a pass adds nothing, because a dependent may be listed before what it depends
  // on. With nodes c, b, a, where c needs b, b needs a and a is blocked, the first pass adds b,
  // the second c, and the third ends the loop.
  bool added = true;
  while (added) {
    added = false;
    for (const auto& node : graph.nodes) {
      if (blocked.count(node.node_id)) continue;
      const bool behind_failure = std::any_of(node.depends_on.begin(), node.depends_on.end(),
                                              [&](const std::string& id) { return blocked.count(id) > 0; });
      if (behind_failure) added = blocked.insert(node.node_id).second || added;
    }
  }
}

// What a node that got no thread ends with: failed, the cause as what it gave.
NodeOutcome unstarted_node(const PlanNode& node, const std::system_error& error) {
  // Used as both got and output, and marked as an internal error because the node's task was never
  // tried.
  std::string cause =
      node_error_text(fmt::format("node '{}' cannot start — no thread for its run ({})", node.node_id, error.what()));
  return NodeOutcome{NodeStatus::Failed, node.expected_result.description, cause, cause, true};
}

// Runs the group's nodes as tasks of their own and waits for all of them; the outcomes in
// group order. A node whose task cannot start fails with the cause; the others run.
std::vector<NodeOutcome> run_group(const std::vector<const PlanNode*>& group, NodeRunner& runner,
                                   const std::shared_ptr<agent::AnswerReviewer>& reviewer, const PlanContext& context,
                                   const agent::StopSignal& stop) {
  // Sized before any task starts and never resized, so each task can write its own element while
  // the others run.
  std::vector<NodeOutcome> outcomes(group.size());
  for (std::size_t i = 0; i < group.size(); ++i) outcomes[i].expected = group[i]->expected_result.description;
  std::vector<runtime::Task> tasks;
  tasks.reserve(group.size());
  for (std::size_t i = 0; i < group.size(); ++i) {
    try {
      // The index is captured by value because the loop goes on changing it; the rest is captured
      // by reference and stays valid only because of the joins below. The task's own stop token is
      // ignored: stops reach the node through the stop signal.
      tasks.push_back(runtime::spawn(fmt::format("plan-node {}", group[i]->node_id), runtime::current_task_context(),
                                     [&, i](std::stop_token) {
                                       outcomes[i] = run_plan_node(*group[i], runner, reviewer, context, stop);
                                     }));
    } catch (const std::system_error& error) {
      outcomes[i] = unstarted_node(*group[i], error);
    }
  }
  // Must finish before the return, as the tasks write into outcomes and read this function's
  // arguments.
  for (auto& task : tasks) task.join();
  return outcomes;
}

// Saves completed ids only. Failed and blocked nodes are not recorded, so a later run of the same
// plan tries them again.
void save_progress(const ExecutionGraph& graph, const PlanContext& context, const std::set<std::string>& completed) {
  PlanState state;
  state.plan_id = graph.plan_id;
  state.completed_nodes.assign(completed.begin(), completed.end());
  state.updated_at = now_rfc3339();
  // A plan that cannot save still runs; it only cannot resume.
  (void)save_plan_state(context.base_dir, state);
}

}  // namespace

std::string node_error_text(std::string_view cause) { return fmt::format("{} {})", kNodeErrorLead, cause); }

std::vector<const PlanNode*> ready_plan_nodes(const ExecutionGraph& graph, const std::set<std::string>& completed,
                                              const std::set<std::string>& blocked) {
  std::vector<const PlanNode*> ready;
  for (const auto& node : graph.nodes) {
    if (completed.count(node.node_id) || blocked.count(node.node_id)) continue;
    // A node without dependencies is ready at once. One that names an id never completed, or is
    // part of a cycle, never becomes ready and does not keep the executor waiting.
    if (std::all_of(node.depends_on.begin(), node.depends_on.end(),
                    [&](const std::string& id) { return completed.count(id) > 0; })) {
      ready.push_back(&node);
    }
  }
  return ready;
}

std::vector<std::vector<const PlanNode*>> group_ready_nodes(const std::vector<const PlanNode*>& ready) {
  std::vector<std::vector<const PlanNode*>> groups;
  // Maps a group name to its index, which stays right while the outer vector grows. For ready
  // nodes a (group g), b (no group) and c (group g) the result is [a, c], [b].
  std::map<std::string_view, std::size_t> named;
  for (const PlanNode* node : ready) {
    if (node->parallel_group.empty()) {
      groups.push_back({node});
      continue;
    }
    auto [place, created] = named.emplace(node->parallel_group, groups.size());
    if (created) groups.emplace_back();
    groups[place->second].push_back(node);
  }
  return groups;
}

NodeOutcome run_plan_node(const PlanNode& node, NodeRunner& runner,
                          const std::shared_ptr<agent::AnswerReviewer>& reviewer, const PlanContext& context,
                          const agent::StopSignal& stop) {
  const std::uint32_t limit = std::max<std::uint32_t>(node.max_iterations, 1);
  std::uint64_t total_tokens = 0;
  // Has no end condition of its own: at the limit the status is either ok or failed, and both
  // return.
  for (std::uint32_t iteration = 1;; ++iteration) {
    NodeRunResult result = runner.start(node, iteration, stop);
    total_tokens = saturating_add(total_tokens, result.tokens_used);
    const bool ok = iteration_ok(node, result, reviewer, stop);
    // A cap of 0 means no limit, and reaching the cap exactly is still within it. With a cap of
    // 100, iterations of 60 and 50 tokens total 110, so the node fails after the second unless
    // that one is ok.
    const bool over_budget = node.token_cap != 0 && total_tokens > node.token_cap;
    // An iteration that succeeds while over budget is still ok. After a stop no further
    // iteration starts, so an unfinished node ends failed.
    const NodeStatus status = ok                                                   ? NodeStatus::Ok
                              : over_budget || iteration == limit || stop.stop_requested() ? NodeStatus::Failed
                                                                                   : NodeStatus::Partial;
    (void)append_node_checkpoint(context, node.node_id,
                                 NodeCheckpoint{iteration, now_rfc3339(),
                                                truncate_chars(result.output, kCheckpointSummaryChars),
                                                result.tokens_used, status, result.artifacts});
    // The output is moved out only here, after the review and the checkpoint have read it.
    if (status == NodeStatus::Ok) {
      return NodeOutcome{NodeStatus::Ok, "", "", std::move(result.output), result.internal_error};
    }
    // A partial status matches neither return, so the next iteration starts.
    if (status == NodeStatus::Failed) {
      return NodeOutcome{NodeStatus::Failed, node.expected_result.description, result.output, result.output,
                         result.internal_error};
    }
  }
}

PlanRunResult execute_plan(const ExecutionGraph& graph, const PlanContext& context, NodeRunner& runner,
                           const std::shared_ptr<agent::AnswerReviewer>& reviewer, const agent::StopSignal& stop) {
  PlanRunResult run;
  if (auto state = load_plan_state(context.base_dir, graph.plan_id)) {
    run.completed.insert(state->completed_nodes.begin(), state->completed_nodes.end());
  }
  while (true) {
    // Comes before both exits, so the returned blocked set includes the dependents of the last
    // group's failures even after a stop.
    propagate_failure(graph, run.blocked);
    if (stop.stop_requested()) break;
    const auto ready = ready_plan_nodes(graph, run.completed, run.blocked);
    if (ready.empty()) break;
    // Only the first group runs in this pass; the other ready nodes wait for a later one.
    const auto group = std::move(group_ready_nodes(ready).front());
    auto outcomes = run_group(group, runner, reviewer, context, stop);
    // Goes by group order, not by which node ended first, so the records come out in the same
    // order each time.
    for (std::size_t i = 0; i < group.size(); ++i) {
      (outcomes[i].status == NodeStatus::Ok ? run.completed : run.blocked).insert(group[i]->node_id);
      run.records.push_back(NodeRecord{group[i]->node_id, std::move(outcomes[i])});
    }
    // Saved after every group, so an interrupted process loses at most the group in progress if
    // the saves succeed.
    save_progress(graph, context, run.completed);
  }
  return run;
}

}  // namespace corvane::pipeline
