// The plan executor over a scripted node runner: passes and groups, failure propagation,
// resumption, iteration and token budgets, the reviewer's verdicts, checkpoints and a stop.

#include "pipeline/execution/plan_executor.h"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/unicode_text.h"
#include "pipeline/graph/plan_document.h"
#include "pipeline/plan_test_support.h"
#include "runtime/spawn.h"
#include "support/scripted_reviewer.h"

namespace corvane::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::PlanFixture;
using testing::ScriptedNodeRunner;
using testing::ScriptedStep;

// The task text and the expected description are both built from the id, so later checks can spell
// them out: node "n" carries "do n" and "expected n". The reviewer test compares its inputs with
// these strings, and a failed outcome repeats the expected description.
PlanNode executor_node(std::string id, std::vector<std::string> depends_on = {}, std::string group = "") {
  PlanNode node = synthetic_plan_node(id, "do " + id);
  node.depends_on = std::move(depends_on);
  node.parallel_group = std::move(group);
  node.expected_result.description = "expected " + id;
  return node;
}

// The default plan id "p" is also the directory name under plans/ that the resume and stop tests
// read their state from, so changing it here means changing it there too.
ExecutionGraph graph_of(std::vector<PlanNode> nodes, std::string plan_id = "p") {
  return ExecutionGraph{std::move(plan_id), 1, std::move(nodes)};
}

// Keeps the order of the records. A node that was only blocked by a failed dependency has no
// record, so its absence from this list shows that it never ran.
std::vector<std::string> record_ids(const PlanRunResult& run) {
  std::vector<std::string> ids;
  for (const auto& record : run.records) ids.push_back(record.node_id);
  return ids;
}

// Gives one status per iteration, oldest first, since each iteration appends one checkpoint line.
// A node that was unfinished once and then succeeded reads as "partial", "ok".
std::vector<std::string> statuses(const PlanFixture& fx, const std::string& node_id) {
  std::vector<std::string> out;
  for (const auto& line : fx.checkpoint_lines(node_id)) {
    auto value = json::parse(line);
    EXPECT_TRUE(value);
    out.push_back((*value)["status"].get<std::string>());
  }
  return out;
}

TEST(ExecutePlan, AFailedNodeBlocksItsDependentsAndTheRestGoesOn) {
  PlanFixture fx;
  // A step gives the output and whether the node calls itself finished. Only a is scripted; c has
  // no entry and still ends ok with "done c", the runner's answer for a node without a script.
  ScriptedNodeRunner runner({{"a", {{"broken", false}}}});
  const auto graph = graph_of({executor_node("a"), executor_node("b", {"a"}), executor_node("c"), executor_node("d", {"b"})});
  const PlanRunResult run = execute_plan(graph, fx.context(), runner, nullptr);
  // The blocked set holds the failed node itself as well as everything that depends on it, however
  // indirectly: a fails, b needs a, and d needs b. Only c has no path back to a.
  EXPECT_EQ(run.blocked, (std::set<std::string>{"a", "b", "d"}));
  EXPECT_EQ(run.completed, (std::set<std::string>{"c"}));
  EXPECT_EQ(runner.starts(), (std::vector<std::string>{"a", "c"}));
  // Four nodes but two records: b and d are settled without being started, so they leave none.
  ASSERT_EQ(run.records.size(), 2u);
  // A failed outcome holds the expected description and then the last output in both remaining
  // texts. An ok outcome leaves the two middle texts empty and keeps only the output.
  EXPECT_EQ(run.records[0], (NodeRecord{"a", NodeOutcome{NodeStatus::Failed, "expected a", "broken", "broken"}}));
  EXPECT_EQ(run.records[1], (NodeRecord{"c", NodeOutcome{NodeStatus::Ok, "", "", "done c"}}));
}

// The executor has no failure of its own: nodes whose task cannot start (no thread) end failed
// with the cause, block their dependents, and the plan run returns.
TEST(ExecutePlan, NodesThatCannotStartFailWithTheCause) {
  PlanFixture fx;
  ScriptedNodeRunner runner(std::map<std::string, std::vector<ScriptedStep>>{});
  const auto graph = graph_of({executor_node("a", {}, "g"), executor_node("b", {}, "g"), executor_node("c", {"a"})});
  PlanRunResult run;
  {
    // The refusal covers just this inner block. The result is declared outside it so that the
    // checks can run after threads are available again.
    runtime::ScopedSpawnRefusal no_threads;
    run = execute_plan(graph, fx.context(), runner, nullptr);
  }
  EXPECT_TRUE(runner.starts().empty());
  EXPECT_TRUE(run.completed.empty());
  EXPECT_EQ(run.blocked, (std::set<std::string>{"a", "b", "c"}));
  // The two nodes of group g fail separately, each with its own record, while c is blocked through
  // a and gets none. This is an assertion because the loop below builds its expectations from
  // these records.
  ASSERT_EQ(record_ids(run), (std::vector<std::string>{"a", "b"}));
  for (const auto& record : run.records) {
    const std::string cause = fmt::format(
        "(node error: node '{}' cannot start — no thread for its run (Resource temporarily unavailable))",
        record.node_id);
    // The cause takes the place of the output in both texts. The trailing true marks this kind of
    // failure; the failed outcomes expected elsewhere in these tests leave that member at its
    // default.
    EXPECT_EQ(record.outcome, (NodeOutcome{NodeStatus::Failed, "expected " + record.node_id, cause, cause, true}));
  }
}

TEST(GroupReadyNodes, NamedGroupsGatherAndTheRestStandAlone) {
  // The group g is deliberately split by y, so gathering has to look past the neighbouring node. A
  // group takes the place of its first member: x opens g, z joins it, y stands alone because its
  // group name is empty, and w is the only member of h.
  const auto graph = graph_of({executor_node("x", {}, "g"), executor_node("y"), executor_node("z", {}, "g"), executor_node("w", {}, "h")});
  const auto groups = group_ready_nodes(ready_plan_nodes(graph, {}, {}));
  std::vector<std::vector<std::string>> ids;
  for (const auto& group : groups) {
    ids.emplace_back();
    for (const PlanNode* node : group) ids.back().push_back(node->node_id);
  }
  EXPECT_EQ(ids, (std::vector<std::vector<std::string>>{{"x", "z"}, {"y"}, {"w"}}));
}

TEST(ReadyPlanNodes, SkipsSettledNodesAndWaitsForDependencies) {
  const auto graph = graph_of({executor_node("a"), executor_node("b", {"a"}), executor_node("c", {"a", "b"}), executor_node("d")});
  // Takes the two settled sets directly, so each readiness question can be asked without running a
  // plan.
  auto ids = [&](const std::set<std::string>& completed, const std::set<std::string>& blocked) {
    std::vector<std::string> out;
    for (const PlanNode* node : ready_plan_nodes(graph, completed, blocked)) out.push_back(node->node_id);
    return out;
  };
  EXPECT_EQ(ids({}, {}), (std::vector<std::string>{"a", "d"}));
  // With a completed, b becomes ready, but c still waits because b is one of its two dependencies.
  // The blocked d is skipped although it depends on nothing.
  EXPECT_EQ(ids({"a"}, {"d"}), (std::vector<std::string>{"b"}));
  // Now c has both dependencies, and d returns because this call no longer lists it as blocked.
  // The order is that of the plan, not of the moment a node became ready.
  EXPECT_EQ(ids({"a", "b"}, {}), (std::vector<std::string>{"c", "d"}));
}

// Readiness is worked out again after every group. In the first case x and z run in one pass and y
// follows in the next, even though y stands before z in the plan.
TEST(ExecutePlan, OnlyTheFirstGroupRunsPerPassItsNodesTogether) {
  struct Case {
    const char* name;
    std::vector<PlanNode> nodes;
    std::vector<std::string> order;
    // The highest number of nodes the runner saw at work at the same moment. For nodes without a
    // group it must stay 1, even when all of them are ready from the start.
    int peak;
  };
  const Case cases[] = {
      {"x (g), y, z (g)", {executor_node("x", {}, "g"), executor_node("y"), executor_node("z", {}, "g")}, {"x", "z", "y"}, 2},
      {"three alone", {executor_node("a"), executor_node("b"), executor_node("c")}, {"a", "b", "c"}, 1},
      {"three together", {executor_node("a", {}, "g"), executor_node("b", {}, "g"), executor_node("c", {}, "g")}, {"a", "b", "c"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanFixture fx;
    std::map<std::string, std::vector<ScriptedStep>> script;
    for (const auto& node : c.nodes) {
      // The 150 ms keep each node busy long enough to overlap with its group. With instant steps
      // one node could end before the next had started, and the peak would come out lower than the
      // group's size.
      script[node.node_id] = {{"done " + node.node_id, true, 0, std::chrono::milliseconds(150)}};
    }
    ScriptedNodeRunner runner(script);
    const PlanRunResult run = execute_plan(graph_of(c.nodes), fx.context(), runner, nullptr);
    // Records follow the plan's order within a group, whichever node finishes first, so this
    // comparison needs no sorting.
    EXPECT_EQ(record_ids(run), c.order);
    EXPECT_EQ(runner.peak(), c.peak);
    EXPECT_EQ(run.completed.size(), c.nodes.size());
  }
}

TEST(ExecutePlan, ResumesFromTheSavedCompletedNodes) {
  PlanFixture fx;
  // Plants a state in which a is already done, as an earlier run would have left it. The time
  // stamp is empty so that the check further down can tell that the executor has set a new one.
  ASSERT_TRUE(save_plan_state(fx.base, PlanState{"p", {"a"}, std::nullopt, ""}));
  ScriptedNodeRunner runner;
  const auto graph = graph_of({executor_node("a"), executor_node("b", {"a"})});
  const PlanRunResult run = execute_plan(graph, fx.context(), runner, nullptr);
  // The saved a is not started again, yet it counts as completed, which is what makes b ready in
  // the first pass.
  EXPECT_EQ(runner.starts(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(run.completed, (std::set<std::string>{"a", "b"}));
  // Records cover only what this run did, whereas the completed set also includes the node taken
  // over from the saved state.
  EXPECT_EQ(record_ids(run), (std::vector<std::string>{"b"}));
  auto state = load_plan_state(fx.base, "p");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->completed_nodes, (std::vector<std::string>{"a", "b"}));
  // No node is current once the run is over, so a finished plan does not look as if it had stopped
  // halfway through one.
  EXPECT_EQ(state->current_node, std::nullopt);
  EXPECT_TRUE(state->updated_at.ends_with("+00:00")) << state->updated_at;

  // Everything completed: nothing runs and the state file is not written again.
  const auto before = fs::last_write_time(fx.base / "plans" / "p" / "state.json");
  // A fresh runner is used because starts() on the first one would still list b from the earlier
  // run.
  ScriptedNodeRunner idle;
  const PlanRunResult again = execute_plan(graph, fx.context(), idle, nullptr);
  EXPECT_TRUE(idle.starts().empty());
  EXPECT_TRUE(again.records.empty());
  EXPECT_EQ(fs::last_write_time(fx.base / "plans" / "p" / "state.json"), before);
}

// An unfinished iteration is written as partial while another may follow and as failed when the
// budget is spent. The node's outcome carries the output of the last iteration that ran.
TEST(RunPlanNode, IterationAndTokenBudgetsDecideTheStatuses) {
  struct Case {
    const char* name;
    std::uint32_t max_iterations;
    // A cap of 0 does not end the run by itself: in the case with three unfinished steps all three
    // iterations take place.
    std::uint64_t token_cap;
    std::vector<ScriptedStep> steps;
    std::vector<std::string> statuses;
    NodeOutcome outcome;
  };
  // Tokens add up over the iterations. With a cap of 100, the first 60 leave room and give
  // partial; the second 60 make 120 and give failed, although three of the five iterations remain.
  // The same 120 ends ok if the step is finished. In the last case the first step alone uses the
  // largest 64-bit value, so the node stops there and its second step is never taken.
  const Case cases[] = {
      {"maxIterations 0 runs once", 0, 0, {{"only", false}}, {"failed"},
       {NodeStatus::Failed, "expected n", "only", "only"}},
      {"maxIterations 3 unfinished", 3, 0, {{"one", false}, {"two", false}, {"three", false}},
       {"partial", "partial", "failed"}, {NodeStatus::Failed, "expected n", "three", "three"}},
      {"finished on the second", 3, 0, {{"one", false}, {"two", true}}, {"partial", "ok"},
       {NodeStatus::Ok, "", "", "two"}},
      {"token cap 100 with 60 + 60", 5, 100, {{"one", false, 60}, {"two", false, 60}}, {"partial", "failed"},
       {NodeStatus::Failed, "expected n", "two", "two"}},
      {"ok wins over the budget", 5, 100, {{"one", false, 60}, {"two", true, 60}}, {"partial", "ok"},
       {NodeStatus::Ok, "", "", "two"}},
      {"saturating token total", 3, 100, {{"one", false, ~std::uint64_t{0}}, {"two", false, 5}}, {"failed"},
       {NodeStatus::Failed, "expected n", "one", "one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanFixture fx;
    PlanNode node = executor_node("n");
    node.max_iterations = c.max_iterations;
    node.token_cap = c.token_cap;
    ScriptedNodeRunner runner({{"n", c.steps}});
    // Without a reviewer, a step that calls itself finished is ok straight away.
    EXPECT_EQ(run_plan_node(node, runner, nullptr, fx.context()), c.outcome);
    EXPECT_EQ(statuses(fx, "n"), c.statuses);
    // The ledger must gain one row per iteration, matching the checkpoint lines one for one.
    EXPECT_EQ(fx.ledger_rows("count(*)"), fmt::format("{}\n", c.statuses.size()));
  }
}

TEST(RunPlanNode, TheReviewerDecidesWhetherAFinishedIterationIsOk) {
  struct Case {
    const char* name;
    // Verdicts are used in order, one for each finished iteration, so the length of this list
    // matches the number of iterations the case expects.
    std::vector<agent::Critique> critiques;
    std::vector<std::string> statuses;
  };
  // A revise verdict treats a finished iteration like an unfinished one: partial while an
  // iteration is left, failed on the last. A missing review does not hold the node back.
  const Case cases[] = {
      {"accept", {corvane::testing::accept(0.9f)}, {"ok"}},
      {"revise, then accept", {corvane::testing::revise(0.3f), corvane::testing::accept(0.9f)}, {"partial", "ok"}},
      {"revise until the limit", {corvane::testing::revise(0.3f), corvane::testing::revise(0.3f)},
       {"partial", "failed"}},
      {"not reviewed counts as no reviewer", {corvane::testing::not_reviewed()}, {"ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanFixture fx;
    PlanNode node = executor_node("n");
    // Two iterations are the fewest that can show both sides of a revise verdict: a second try
    // after the first, and failure after the second.
    node.max_iterations = 2;
    auto reviewer = std::make_shared<corvane::testing::ScriptedReviewer>(c.critiques);
    // Without a script every iteration finishes with "done n", so the differences between the
    // cases come from the verdicts alone.
    ScriptedNodeRunner runner;
    run_plan_node(node, runner, reviewer, fx.context());
    EXPECT_EQ(statuses(fx, "n"), c.statuses);
    // Guards the index 0 accesses below, which would read past the end if the reviewer had not
    // been asked.
    ASSERT_FALSE(reviewer->requests.empty());
    EXPECT_EQ(reviewer->requests[0], "do n");
    EXPECT_EQ(reviewer->expected[0], "expected n");
    EXPECT_EQ(reviewer->reviewed[0], "done n");
  }
  // An unfinished iteration is never reviewed.
  PlanFixture fx;
  auto reviewer = std::make_shared<corvane::testing::ScriptedReviewer>();
  ScriptedNodeRunner runner({{"n", {{"half", false}}}});
  EXPECT_EQ(run_plan_node(executor_node("n"), runner, reviewer, fx.context()).status, NodeStatus::Failed);
  EXPECT_TRUE(reviewer->reviewed.empty());
}

TEST(RunPlanNode, CheckpointsKeepTheFirst2000Characters) {
  struct Case {
    std::string output;
    std::string summary;
  };
  std::string long_text;
  for (int i = 0; i < 2500; ++i) long_text += "é";  // two bytes each: the cut counts characters
  // The first text has 2500 characters in 5000 bytes and is cut to 2000 characters, or 4000 bytes;
  // counting bytes would keep only 1000 of them. The ellipsis comes on top of the 2000. The second
  // text is exactly at the limit and must stay as it is, without an ellipsis.
  const Case cases[] = {
      {long_text, std::string(take_chars(long_text, 2000)) + "…"},
      {std::string(2000, 'x'), std::string(2000, 'x')},
  };
  for (const auto& c : cases) {
    PlanFixture fx;
    ScriptedNodeRunner runner({{"n", {{c.output, true, 7}}}});
    run_plan_node(executor_node("n"), runner, nullptr, fx.context());
    const auto lines = fx.checkpoint_lines("n");
    ASSERT_EQ(lines.size(), 1u);
    auto value = json::parse(lines[0]);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["summary"].get<std::string>(), c.summary);
    EXPECT_EQ((*value)["tokensUsed"], 7);
    EXPECT_EQ((*value)["artifacts"], json::Value::array({"artifact-n"}));
  }
}

TEST(ExecutePlan, AStopDuringTheFirstGroupStartsNoOther) {
  PlanFixture fx;
  // Each step would take ten seconds, twice the limit checked below, so returning in time shows
  // that the stop reached steps already running. Their finished flags differ: a counts as finished
  // even when cut short, b does not.
  ScriptedNodeRunner runner({{"a", {{"slow a", true, 0, std::chrono::milliseconds(10000)}}},
                             {"b", {{"slow b", false, 0, std::chrono::milliseconds(10000)}}}});
  agent::StopSender stop;
  const auto graph = graph_of({executor_node("a", {}, "g"), executor_node("b", {}, "g"), executor_node("c"), executor_node("d", {"a"})});
  // The stop has to come from another thread because execute_plan holds this one until the run is
  // over.
  std::thread stopper([&] {
    // Waits for both nodes of the group. A stop sent earlier could arrive before one of them had
    // started, and the expected starts would then depend on timing.
    runner.wait_started(2);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const PlanRunResult run = execute_plan(graph, fx.context(), runner, nullptr, stop.signal());
  // The thread uses runner and stop by reference, so it must end before they go out of scope;
  // destroying a thread that is still joinable would also end the process.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  auto starts = runner.starts();
  std::sort(starts.begin(), starts.end());  // the group's nodes start together, in either order
  EXPECT_EQ(starts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(record_ids(run), (std::vector<std::string>{"a", "b"}));
  // a ends ok, which would make d ready, but the stop prevents another pass. So c and d are in
  // neither set: not completed, and not blocked either.
  EXPECT_EQ(run.completed, (std::set<std::string>{"a"}));
  EXPECT_EQ(run.blocked, (std::set<std::string>{"b"}));
  // b was cut short: it ends failed rather than trying again after the stop.
  EXPECT_EQ(statuses(fx, "b"), (std::vector<std::string>{"failed"}));
  // The group's progress is saved before the executor returns.
  auto state = load_plan_state(fx.base, "p");
  ASSERT_TRUE(state);
  // Only a is saved as done. Since a run skips just the completed nodes it loads, b, c and d stay
  // open for a later one.
  EXPECT_EQ(state->completed_nodes, (std::vector<std::string>{"a"}));
}

TEST(ExecutePlan, AScriptedThreeNodePlanLeavesItsFilesInTheEngineHome) {
  testing::PlanFixture fx;  // the ledger of the engine context lives in the fixture's missions directory
  const PlanContext context = engine_plan_context("msn_three");
  ASSERT_EQ(context.base_dir, fs::path(std::getenv("CORVANE_HOME")));
  ASSERT_NE(context.ledger, nullptr);
  // The plan text opens with a word of prose before the JSON, as a model's answer may, and the
  // three nodes must still be found. The null parallelGroup values mean no group, so api and web
  // run one after the other.
  const ExecutionGraph graph = build_execution_graph("plan-3", 1, "three steps", R"(Plan:
{"nodes": [
  {"nodeId": "root", "type": "root", "task": "start", "parallelGroup": null},
  {"nodeId": "api", "type": "agent", "task": "build", "dependsOn": ["root"], "maxIterations": 2},
  {"nodeId": "web", "type": "agent", "task": "style", "dependsOn": ["root"], "parallelGroup": null}
]})");
  ASSERT_EQ(graph.nodes.size(), 3u);
  ASSERT_TRUE(write_plan_document(context.base_dir, graph));
  // Only api is scripted: its first try is unfinished and its maxIterations of 2 allows the
  // second. That is why it has two checkpoints where root and web have one.
  ScriptedNodeRunner runner({{"api", {{"first try", false}, {"built", true}}}});
  const PlanRunResult run = execute_plan(graph, context, runner, nullptr);
  EXPECT_EQ(run.completed, (std::set<std::string>{"root", "api", "web"}));
  EXPECT_EQ(record_ids(run), (std::vector<std::string>{"root", "api", "web"}));
  const fs::path dir = context.base_dir / "plans" / "plan-3";
  for (const char* name : {"plan_v1.json", "plan.json", "state.json"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
  auto line_count = [&](const char* node) {
    const std::string text = corvane::testing::read_text(context.base_dir / "agents" / node / "checkpoints.jsonl");
    // Each checkpoint line ends in a newline, so counting newlines counts checkpoints.
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(line_count("root"), 1);
  EXPECT_EQ(line_count("api"), 2);
  EXPECT_EQ(line_count("web"), 1);
  // The ledger repeats the history in the order of the run, and its step column counts from 1
  // again for each node.
  EXPECT_EQ(fx.ledger_rows("mission_id, actor_id, step, terminal_label"),
            "msn_three|root|1|ok\nmsn_three|api|1|partial\nmsn_three|api|2|ok\nmsn_three|web|1|ok\n");
}

}  // namespace
}  // namespace corvane::pipeline
