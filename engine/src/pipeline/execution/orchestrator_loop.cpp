/*
 * Lets a model steer a plan one action at a time, with OrchestratorRun holding the state between
 * steps. run_orchestrator_loop recomputes the ready ids, renders the state as text, asks the
 * model, and hands the parsed action to apply, whose result text goes into the next digest. Nodes
 * run through run_orchestrator_step, which files each id as completed or blocked; replans and
 * review redos take an id out of its set so that it can become ready again. The ready ids must be
 * refreshed before each action, because run_node requests are checked against them.
 * orchestrator_run_result then turns the outcome into the executor's result form.
 */
#include "pipeline/execution/orchestrator_loop.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "pipeline/execution/orchestrator_action.h"
#include "roles/prompts/persona_texts.h"

namespace corvane::pipeline {
namespace {

// Shared by delegators and sub-agents together, not 8 of each.
constexpr std::uint32_t kSpawnCap = 8;
// Counted per node id on top of its first run, so one node runs at most three times.
constexpr std::uint32_t kRerunCap = 2;
constexpr std::uint32_t kRejectionsBeforeForcedRun = 2;
constexpr std::uint32_t kGlobalRejectionCap = 2;
constexpr std::size_t kDigestExcerptChars = 60;
// Passed for re-runs too, so a runner cannot tell a redo from a first run by this number;
// run_plan_node counts from 1 instead.
constexpr std::uint32_t kOrchestratorIteration = 0;

constexpr std::string_view kSystemPromptHead =
    "You are the PLAN ORCHESTRATOR. You do not write code yourself — you SEQUENCE a plan's execution and review "
    "it. Each step you are given an execution-state digest (per-node status + verdicts, budgets spent, the ready "
    "set, open findings) and you emit exactly ONE action as a JSON object, nothing else:\n";

// Gives the first node with that id, or null. The pointer leads into the graph's own nodes, so it
// must not be kept across a spawn, which adds to them.
const PlanNode* find_node(const ExecutionGraph& graph, std::string_view id) {
  for (const auto& node : graph.nodes) {
    if (node.node_id == id) return &node;
  }
  return nullptr;
}

// Renders ids a and b as ["a", "b"] and no ids as []; the ids are not escaped.
std::string quoted_list(const std::vector<std::string>& ids) {
  std::vector<std::string> quoted;
  quoted.reserve(ids.size());
  for (const auto& id : ids) quoted.push_back(fmt::format("\"{}\"", id));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// A critique that could not be made counts as no reviewer at all.
std::optional<agent::Critique> review_with(const std::shared_ptr<agent::AnswerReviewer>& reviewer,
                                           std::string_view subject, std::string_view criteria,
                                           std::string_view content, const agent::StopSignal& stop) {
  // Callers see one empty result for both a missing reviewer and a failed review, and each decides
  // what that means: finalize goes through, while a component review changes nothing.
  if (!reviewer) return std::nullopt;
  agent::Critique critique = reviewer->review(subject, criteria, content, stop.model_cancel().token());
  if (!critique.reviewed) return std::nullopt;
  return critique;
}

// The state of one loop run; owned by the loop's thread.
class OrchestratorRun {
 public:
  // Copies the graph but only refers to the runner, the reviewer and the stop signal, which must
  // outlive this object.
  OrchestratorRun(const ExecutionGraph& graph, NodeRunner& runner,
                  const std::shared_ptr<agent::AnswerReviewer>& reviewer, const agent::StopSignal& stop)
      : graph_(graph), runner_(runner), reviewer_(reviewer), stop_(stop) {}

  // Applies one action; true when the loop ends with it.
  bool apply(const OrchestratorAction& action) {
    // Overload resolution picks the handler, so a new action type added to the variant does not
    // compile until it has an apply_one of its own.
    return std::visit([this](const auto& a) { return apply_one(a); }, action.action);
  }

  OrchestratorOutcome outcome() const {
    return OrchestratorOutcome{{completed_.begin(), completed_.end()}, results_};
  }

  // A private copy, because spawn adds nodes to it; the caller's graph never sees them.
  ExecutionGraph graph_;
  std::set<std::string> completed_;
  // Holds only nodes that ran without finishing. Their dependents are not added and stay pending,
  // so a replan needs to remove just one id to let the branch go on.
  std::set<std::string> blocked_;
  std::vector<OrchestratorResult> results_;
  // Ids rather than node pointers, since a spawn may move the nodes. The loop refills it before
  // each step, and it is not updated while an action is applied.
  std::vector<std::string> ready_;
  std::string last_action_result_;
  std::uint32_t nodes_run_ = 0;

 private:
  using A = OrchestratorAction;

  void run_node(const std::string& id) {
    run_orchestrator_step(graph_, runner_, id, completed_, blocked_, results_, nodes_run_, stop_);
  }

  bool is_ready(std::string_view id) const { return std::find(ready_.begin(), ready_.end(), id) != ready_.end(); }

  // Runs the node only if it was ready at the start of this step. A refusal costs a step and is
  // explained in the next digest; enough refusals in a row make the loop choose a node itself.
  bool apply_one(const A::RunNode& a) {
    if (is_ready(a.id)) {
      rejections_ = 0;
      run_node(a.id);
      last_action_result_ = fmt::format("ran {}", a.id);
      return false;
    }
    ++rejections_;
    last_action_result_ = fmt::format("REJECTED run_node {}: not in the ready set {}", a.id, quoted_list(ready_));
    // The count also includes rejected finalizes: one of those followed by one refused run_node
    // reaches 2 and forces a run. With nothing ready the count is kept, so the next refusal that
    // finds a ready node forces it.
    if (rejections_ >= kRejectionsBeforeForcedRun && !ready_.empty()) {
      const std::string first = ready_.front();
      run_node(first);
      last_action_result_ = fmt::format("forced run_node {} after {} rejections", first, rejections_);
      rejections_ = 0;
    }
    return false;
  }

  // Adds a node to the graph without running it; it can show up as ready from the next step on.
  // The kind appears in the rejection text and the word in the node id.
  bool spawn(std::string_view kind, std::string_view word, std::string_view task, PlanNodeType type) {
    rejections_ = 0;
    if (spawned_ >= kSpawnCap) {
      last_action_result_ = fmt::format("REJECTED spawn_{}: spawn cap {} reached", kind, kSpawnCap);
      return false;
    }
    // The number is the spawn count before this one, shared by both kinds: a delegator followed by
    // a sub-agent gives dyn_delegator_0 and dyn_subagent_1. With the cap at 8 the last number is
    // 7.
    PlanNode node = synthetic_plan_node(fmt::format("dyn_{}_{}", word, spawned_), task);
    node.type = type;
    ++spawned_;
    // Must come before the push_back below, which moves the node and its id away.
    last_action_result_ = fmt::format("spawned {} {}", word == "delegator" ? "delegator" : "sub-agent", node.node_id);
    graph_.nodes.push_back(std::move(node));
    return false;
  }

  bool apply_one(const A::SpawnDelegator& a) { return spawn("delegator", "delegator", a.mandate, PlanNodeType::Delegator); }
  bool apply_one(const A::SpawnSubAgent& a) { return spawn("sub_agent", "subagent", a.spec, PlanNodeType::SubAgent); }

  bool apply_one(const A::DelegatorCall&) { return recorded("delegator_call"); }
  bool apply_one(const A::SealPhase&) { return recorded("seal_phase"); }
  // These actions change no plan state. They use up a step and clear the rejection count, and the
  // model is told they were noted.
  bool recorded(std::string_view name) {
    rejections_ = 0;
    last_action_result_ = fmt::format("{} recorded", name);
    return false;
  }

  // Makes a blocked node eligible again by taking it out of the blocked set. It does not run here;
  // the model still has to choose it once it is listed as ready.
  bool apply_one(const A::ReplanSubtree& a) {
    rejections_ = 0;
    if (!blocked_.count(a.id)) {
      last_action_result_ = fmt::format("replan_subtree {}: not blocked (ignored)", a.id);
      return false;
    }
    // A first lookup creates the entry at zero. Review redos use the same entry, so one redo and
    // one replan of a node together exhaust its cap of 2.
    std::uint32_t& count = reruns_[a.id];
    if (count >= kRerunCap) {
      last_action_result_ = fmt::format("REJECTED replan_subtree {}: replan cap reached", a.id);
      return false;
    }
    ++count;
    blocked_.erase(a.id);
    last_action_result_ = fmt::format("replan {} (attempt {}) — {}", a.id, count, a.reason);
    return false;
  }

  // Has the newest output of a completed node judged against its task and expected result. Only a
  // request for changes alters the state, by sending the node back to be run again.
  bool apply_one(const A::ReviewComponent& a) {
    rejections_ = 0;
    const PlanNode* node = completed_.count(a.id) ? find_node(graph_, a.id) : nullptr;
    std::optional<agent::Critique> critique;
    if (node) critique = review_with(reviewer_, node->task, node->expected_result.description, latest_output(a.id), stop_);
    if (!critique) {
      last_action_result_ = fmt::format("review {}: no reviewer bound / not completed", a.id);
      return false;
    }
    if (critique->accept) {
      last_action_result_ = fmt::format("review {}: ACCEPT", a.id);
      return false;
    }
    std::uint32_t& count = reruns_[a.id];
    if (count >= kRerunCap) {
      last_action_result_ = fmt::format("review {}: REVISE but redo cap reached (kept)", a.id);
      return false;
    }
    ++count;
    // Nodes that depend on this one and have not completed must now wait for the redo; dependents
    // already completed stay completed.
    completed_.erase(a.id);
    last_action_result_ = fmt::format("review {}: REVISE — redo {}", a.id, count);
    return false;
  }

  // The outcome has no field for how the loop ended, so an abort returns the same form as a
  // finalize: what completed and what ran.
  bool apply_one(const A::Abort&) { return true; }

  // Ends the loop only when the whole graph is complete, spawned nodes included, and the reviewer
  // does not object. A blocked node therefore keeps finalize rejected until a replan and a
  // finished run clear it.
  bool apply_one(const A::Finalize&) {
    const bool all_completed = std::all_of(graph_.nodes.begin(), graph_.nodes.end(),
                                           [&](const PlanNode& node) { return completed_.count(node.node_id) > 0; });
    if (!all_completed) {
      ++rejections_;
      last_action_result_ = "REJECTED finalize: not every node is complete";
      return false;
    }
    // Once the reviewer has refused twice, the next finalize of a complete graph passes without
    // another review, so a strict reviewer cannot hold the loop until the budget is spent.
    if (global_rejections_ >= kGlobalRejectionCap) return true;
    std::vector<std::string> lines;
    lines.reserve(results_.size());
    // Takes every run in order, so a redone node appears once for each of its runs.
    for (const auto& result : results_) lines.push_back(fmt::format("[{}] {}", result.node_id, result.output));
    const auto critique = review_with(reviewer_, "the assembled result", "every component coherent and complete",
                                      fmt::format("{}", fmt::join(lines, "\n")), stop_);
    if (!critique || critique->accept) return true;
    // Completed nodes stay completed after this rejection. To change the result the model has to
    // ask for a component review or spawn more nodes.
    ++global_rejections_;
    ++rejections_;
    last_action_result_ = "REJECTED finalize: global review wants revisions";
    return false;
  }

  // A re-run appends a new entry and leaves the old one in place, so the search goes backwards to
  // find the latest run.
  std::string latest_output(std::string_view id) const {
    for (auto it = results_.rbegin(); it != results_.rend(); ++it) {
      if (it->node_id == id) return it->output;
    }
    return {};
  }

  NodeRunner& runner_;
  const std::shared_ptr<agent::AnswerReviewer>& reviewer_;
  const agent::StopSignal& stop_;
  std::map<std::string, std::uint32_t> reruns_;
  // Refused run_node and finalize actions in a row; the other actions that let the loop go on, and
  // a run that takes place, set it back to zero.
  std::uint32_t rejections_ = 0;
  std::uint32_t spawned_ = 0;
  std::uint32_t global_rejections_ = 0;
};

// Nothing is ready, every node has run to completed or blocked, and one is blocked: no action
// can move the plan any more.
bool settled_with_a_block(const ExecutionGraph& graph, const std::set<std::string>& completed,
                          const std::set<std::string>& blocked) {
  bool any_blocked = false;
  for (const auto& node : graph.nodes) {
    if (blocked.count(node.node_id)) {
      any_blocked = true;
    } else if (!completed.count(node.node_id)) {
      // A node waiting behind a blocked one is in neither set. If b depends on a blocked a, this
      // returns false and the model is still asked, so it can replan a.
      return false;
    }
  }
  // With everything completed this is false, which leaves the model a step in which to finalize.
  return any_blocked;
}

}  // namespace

std::string_view orchestrator_system_prompt() {
  // Built once, on the first call, and kept for the life of the program, so the returned view
  // stays valid.
  static const std::string prompt = std::string(kSystemPromptHead) + std::string(roles::orchestrator_action_forms());
  return prompt;
}

ExecutionDigest build_execution_digest(const ExecutionGraph& graph, const std::set<std::string>& completed,
                                       const std::set<std::string>& blocked,
                                       const std::vector<OrchestratorResult>& results,
                                       const std::vector<std::string>& ready, std::uint32_t step_index,
                                       std::uint32_t nodes_run, std::uint32_t step_budget,
                                       const std::string& last_action_result) {
  ExecutionDigest digest;
  digest.nodes.reserve(graph.nodes.size());
  for (const auto& node : graph.nodes) {
    DigestNode line;
    line.node_id = node.node_id;
    line.type_name = std::string(plan_node_type_name(node.type));
    // The order of the tests decides: a node counts as ready only if it is in neither set, and one
    // that fits nothing is pending.
    line.status = completed.count(node.node_id) ? "completed"
                  : blocked.count(node.node_id) ? "blocked"
                  : std::find(ready.begin(), ready.end(), node.node_id) != ready.end() ? "ready"
                                                                                        : "pending";
    auto first = std::find_if(results.begin(), results.end(),
                              [&](const OrchestratorResult& result) { return result.node_id == node.node_id; });
    // Stays unset for a node that never ran, which differs from a run with empty output: the
    // rendered line then still gets its dash.
    if (first != results.end()) line.output = first->output;
    digest.nodes.push_back(std::move(line));
  }
  digest.ready = ready;
  digest.step_index = step_index;
  digest.step_budget = step_budget;
  digest.nodes_run = nodes_run;
  digest.last_action_result = last_action_result;
  return digest;
}

std::string render_execution_digest(const ExecutionDigest& digest) {
  std::string text = "EXECUTION STATE\nnodes:\n";
  for (const auto& node : digest.nodes) {
    text += fmt::format("  {} [{}] {}", node.node_id, node.type_name, node.status);
    if (node.output) text += fmt::format(" — {}", truncate_chars(*node.output, kDigestExcerptChars));
    text += '\n';
  }
  text += fmt::format("ready: [{}]\n", fmt::join(digest.ready, ", "));
  text += fmt::format("budgets: steps {}/{}, nodes_run {}\n", digest.step_index, digest.step_budget, digest.nodes_run);
  // Left out on the first step, when no action has been applied yet.
  if (!digest.last_action_result.empty()) text += fmt::format("last_action_result: {}\n", digest.last_action_result);
  text += "Emit ONE action.\n";
  return text;
}

void run_orchestrator_step(const ExecutionGraph& graph, NodeRunner& runner, const std::string& node_id,
                           std::set<std::string>& completed, std::set<std::string>& blocked,
                           std::vector<OrchestratorResult>& results, std::uint32_t& nodes_run,
                           const agent::StopSignal& stop) {
  // The pointer is used through the whole run, so the graph must not change until the runner
  // returns.
  const PlanNode* node = find_node(graph, node_id);
  if (!node) return;
  NodeRunResult result = runner.start(*node, kOrchestratorIteration, stop);
  results.push_back(OrchestratorResult{node_id, std::move(result.output), result.internal_error});
  ++nodes_run;
  (result.finished ? completed : blocked).insert(node_id);
}

OrchestratorOutcome run_orchestrator_loop(const ExecutionGraph& graph, std::uint32_t step_budget,
                                          std::string_view role, const RoutedModelCaller& caller, NodeRunner& runner,
                                          const std::shared_ptr<agent::AnswerReviewer>& reviewer,
                                          const agent::StopSignal& stop) {
  OrchestratorRun run(graph, runner, reviewer, stop);
  // Each pass spends one step, whether the action is carried out, rejected or replaced by the
  // fallback, so the model is called at most step_budget times.
  for (std::uint32_t steps = 0; steps < step_budget && !stop.stop_requested();) {
    const std::uint32_t step_index = steps++;
    run.ready_.clear();
    for (const PlanNode* node : ready_plan_nodes(run.graph_, run.completed_, run.blocked_)) {
      run.ready_.push_back(node->node_id);
    }
    if (run.ready_.empty() && settled_with_a_block(run.graph_, run.completed_, run.blocked_)) break;

    const std::string digest = render_execution_digest(build_execution_digest(
        run.graph_, run.completed_, run.blocked_, run.results_, run.ready_, step_index, run.nodes_run_, step_budget,
        run.last_action_result_));
    auto reply = caller.call(role, orchestrator_system_prompt(), digest, stop.model_cancel().token());
    // A stop during the call ends the loop before anything more runs.
    if (stop.stop_requested()) break;
    std::optional<OrchestratorAction> action;
    if (reply) action = parse_orchestrator_action(*reply);
    // A failed call and an unusable reply are treated alike: the first ready node is run, so the
    // plan moves on without the model. With nothing ready there is no such fallback and the loop
    // ends.
    if (!action) {
      if (run.ready_.empty()) break;
      action = OrchestratorAction{OrchestratorAction::RunNode{run.ready_.front()}};
    }
    if (run.apply(*action)) break;
  }
  return run.outcome();
}

// Judges by the final state of each node, not by the single run: a node that was blocked,
// replanned and then completed gives two records, both ok.
PlanRunResult orchestrator_run_result(const OrchestratorOutcome& outcome, const ExecutionGraph& graph) {
  PlanRunResult result;
  result.completed.insert(outcome.completed.begin(), outcome.completed.end());
  for (const auto& node : graph.nodes) {
    // This also covers nodes that never ran, for example those still pending when the budget was
    // spent.
    if (!result.completed.count(node.node_id)) result.blocked.insert(node.node_id);
  }
  for (const auto& entry : outcome.results) {
    // Spawned nodes exist only in the loop's copy of the graph, so those that ran without
    // completing are found through their results.
    if (!result.completed.count(entry.node_id)) result.blocked.insert(entry.node_id);
    NodeOutcome node;
    node.output = entry.output;
    node.internal_error = entry.internal_error;
    if (result.completed.count(entry.node_id)) {
      node.status = NodeStatus::Ok;
    } else {
      node.status = NodeStatus::Partial;
      node.got = entry.output;
    }
    result.records.push_back(NodeRecord{entry.node_id, std::move(node)});
  }
  return result;
}

}  // namespace corvane::pipeline
