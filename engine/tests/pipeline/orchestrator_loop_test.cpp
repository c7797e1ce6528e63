// The orchestrator loop under scripted orchestrator replies, a scripted node runner and the
// shared scripted reviewer: the digest, the fallback and forced runs, the caps, reviews, the
// ways the loop ends, a stop, and the plan run result built from its outcome.

#include "pipeline/execution/orchestrator_loop.h"

#include <deque>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/unicode_text.h"
#include "support/scripted_model_client.h"
#include "support/scripted_reviewer.h"

namespace corvane::pipeline {
namespace {

using corvane::testing::accept;
using corvane::testing::not_reviewed;
using corvane::testing::revise;
using corvane::testing::ScriptedReviewer;

// Builds a node whose task and expected result are derived from its id, so a test can tell from
// the reviewer's input which node was reviewed: "a" gives "task of a" and "expected of a".
PlanNode loop_node(std::string id, std::vector<std::string> depends_on = {}) {
  PlanNode n = synthetic_plan_node(id, "task of " + id);
  // The digest prints this type in brackets, so the expected digest texts containing "[Agent]"
  // depend on it.
  n.type = PlanNodeType::Agent;
  n.expected_result.description = "expected of " + id;
  n.depends_on = std::move(depends_on);
  return n;
}

// Each run of a node takes the next of its scripted results (the last repeats); a node without
// a script finishes with "out <id> #<run>". Optionally asks the loop to stop at one node's run.
class ScriptedRunner final : public NodeRunner {
 public:
  // Keyed by node id. A missing key and an empty list both mean the default result.
  std::map<std::string, std::vector<NodeRunResult>> script;
  std::vector<std::string> runs;
  // Kept in step with runs, one entry per start; run_scenario checks that the loop passes 0
  // throughout.
  std::vector<std::uint32_t> iterations;
  // Takes effect only together with stop_sender; with a null sender no stop is requested, whatever
  // the id.
  std::string stop_at;
  // Not owned: the test's StopSender must outlive the run.
  agent::StopSender* stop_sender = nullptr;

  NodeRunResult start(const PlanNode& n, std::uint32_t iteration, const agent::StopSignal&) override {
    runs.push_back(n.node_id);
    iterations.push_back(iteration);
    // The current run was pushed above, so the count is at least 1 and serves as a run number
    // starting at 1.
    const auto count = static_cast<std::size_t>(std::count(runs.begin(), runs.end(), n.node_id));
    // The stop arrives while the node is running, and the node still returns its result below.
    // That lets a test see what the loop does with a run that finishes after the stop was
    // requested.
    if (n.node_id == stop_at && stop_sender) stop_sender->request_stop();
    auto found = script.find(n.node_id);
    if (found == script.end() || found->second.empty()) {
      return NodeRunResult{"out " + n.node_id + " #" + std::to_string(count), {}, 0, true};
    }
    // With two scripted results the third run gives min(3, 2) - 1 = 1, the last entry again. The
    // index cannot drop below zero, because the count is at least 1 and an empty list has returned
    // above.
    return found->second[std::min(count, found->second.size()) - 1];
  }
};

// The last field decides the node's fate in the loop: false leaves the node blocked, true makes it
// completed. The output is kept in both cases.
NodeRunResult unfinished(std::string output) { return NodeRunResult{std::move(output), {}, 0, false}; }
NodeRunResult finished(std::string output) { return NodeRunResult{std::move(output), {}, 0, true}; }

struct Scenario {
  std::vector<PlanNode> nodes;
  std::vector<std::string> replies;  // after the last one, the model answers prose without an action
  std::map<std::string, std::vector<NodeRunResult>> runs;
  // None and an empty list differ: an empty list still binds a reviewer, so the loop does review,
  // while none passes a null reviewer and finalize is accepted without a global review.
  std::optional<std::vector<agent::Critique>> critiques;  // none: no reviewer
  std::uint32_t budget = kOrchestratorStepBudget;
};

struct Observed {
  // One entry per model call, so its size is also the number of times the loop asked.
  std::vector<std::string> digests;
  std::vector<std::string> runs;
  // Null when the scenario has no critiques; tests that read it must set them first.
  std::shared_ptr<ScriptedReviewer> reviewer;
  OrchestratorOutcome outcome;
  // The graph as handed to the loop. Spawned nodes are not added here; they show up only in the
  // digests and the outcome.
  ExecutionGraph graph;

  // The last action result each digest reports ("" when it has none), in call order.
  std::vector<std::string> results() const {
    // Position i holds the result of the action taken on reply i - 1, so the first entry is "" in
    // a run that asks at all.
    std::vector<std::string> out;
    for (const auto& digest : digests) {
      const std::string key = "last_action_result: ";
      auto at = digest.find(key);
      // Cuts from the end of the key to the end of that line. With the key of 20 characters found
      // at 100 and the newline at 125, the length is 125 - 100 - 20 = 5, enough for "ran a". The
      // search takes the first match, so a scripted output containing the key itself would be
      // picked up instead.
      out.push_back(at == std::string::npos ? "" : digest.substr(at + key.size(), digest.find('\n', at) - at - key.size()));
    }
    return out;
  }
};

// Runs the real loop once over the scenario and gathers what the model, the runner and the
// reviewer saw. The optional stop is both the signal the loop watches and the sender the runner
// uses at stop_at.
Observed run_scenario(const Scenario& scenario, agent::StopSender* stop = nullptr, std::string stop_at = "") {
  Observed seen;
  auto client = std::make_shared<corvane::testing::ScriptedModelClient>();
  // Held through a shared pointer because the callback captures by value and its call operator is
  // const: it could not pop from a deque of its own, but it can change the one pointed to.
  auto replies = std::make_shared<std::deque<std::string>>(scenario.replies.begin(), scenario.replies.end());
  client->on_complete = [replies](const corvane::testing::ScriptedCall&) {
    // Prose without an action sends the loop to its fallback, which runs the first ready node or
    // ends the loop when none is ready. A scenario with too few replies therefore still runs
    // nodes, and its expectations have to include them.
    if (replies->empty()) return Result<std::string>("nothing to add");
    std::string next = replies->front();
    replies->pop_front();
    return Result<std::string>(next);
  };
  ScriptedRunner runner;
  runner.script = scenario.runs;
  runner.stop_sender = stop;
  runner.stop_at = std::move(stop_at);
  // Otherwise the pointer stays null, which is how the loop is told that no reviewer is bound.
  if (scenario.critiques) seen.reviewer = std::make_shared<ScriptedReviewer>(*scenario.critiques);
  seen.graph = ExecutionGraph{"plan-1", 1, scenario.nodes};
  // The loop has returned before the calls and runs are read below, so they are complete by then.
  seen.outcome = run_orchestrator_loop(seen.graph, scenario.budget, kOrchestratorRole, RoutedModelCaller(client),
                                       runner, seen.reviewer, stop ? stop->signal() : agent::StopSignal{});
  for (const auto& call : client->calls()) {
    // Checked here so that each scenario also proves the model name and an unchanged system
    // prompt. These must be EXPECT checks: ASSERT returns without a value and does not compile in
    // a function that returns one.
    EXPECT_EQ(call.model, "planOrchestrator");
    EXPECT_EQ(call.system, std::string(orchestrator_system_prompt()));
    // The digest is the last content of the call, so the number of digests equals the number of
    // calls.
    seen.digests.push_back(call.last_content);
  }
  seen.runs = runner.runs;
  for (auto iteration : runner.iterations) EXPECT_EQ(iteration, 0u);
  return seen;
}

// The id is pasted into the JSON without escaping, so a quote or backslash in it would break the
// reply and turn it into no action.
std::string run_node(const std::string& id) { return R"({"action":"run_node","id":")" + id + R"("})"; }
std::string review(const std::string& id) { return R"({"action":"review_component","id":")" + id + R"("})"; }
// The fixed reason comes back in the result of an accepted replan, as in "replan a (attempt 1) —
// retry".
std::string replan(const std::string& id) { return R"({"action":"replan_subtree","id":")" + id + R"(","reason":"retry"})"; }
const std::string kFinalize = R"({"action":"finalize"})";

TEST(OrchestratorLoop, TheSystemPromptHasElevenLines) {
  const std::string_view prompt = orchestrator_system_prompt();
  const auto lines = split_lines(prompt);
  // Fatal, because the indexing up to lines[10] below would otherwise read past the end of a
  // shorter prompt.
  ASSERT_EQ(lines.size(), 11u);
  // Tested on the raw text, since a count of split lines alone need not reveal a closing newline.
  EXPECT_FALSE(prompt.ends_with("\n"));
  EXPECT_TRUE(lines[0].starts_with("You are the PLAN ORCHESTRATOR. You do not write code yourself — "));
  EXPECT_TRUE(lines[0].ends_with("you emit exactly ONE action as a JSON object, nothing else:"));
  EXPECT_EQ(lines[1], R"({"action":"run_node","id":"<ready node id>"})");
  EXPECT_EQ(lines[4], R"({"action":"delegator_call","from":"<node>","to":"<node>","msg":"<ask>"})");
  EXPECT_EQ(lines[6], R"({"action":"seal_phase","n":<phase number>})");
  EXPECT_EQ(lines[9], R"({"action":"finalize"})");
  EXPECT_TRUE(lines[10].starts_with("Rules: only RunNode a node that is in the ready set."));
}

// States come from the id lists passed in and are not worked out from dependencies. In the second
// digest d depends on nothing, yet it is pending because the ready list names only a and c.
TEST(OrchestratorLoop, DigestLinesExcerptsAndBudgets) {
  ExecutionGraph graph{"p", 1, {loop_node("a"), loop_node("b", {"a"}), loop_node("c"), loop_node("d")}};
  graph.nodes[1].type = PlanNodeType::CodeResearch;
  // The excerpt limit is 60 characters: 61 are cut to 60 plus an ellipsis, while exactly 60 stay
  // whole without one.
  const std::string sixty(60, 'x');
  // Node a has two results and the digest shows the first. The result of c holds a newline, which
  // the excerpt keeps, so one node can take up more than one line.
  const std::vector<OrchestratorResult> results = {
      {"a", sixty + "y"}, {"c", "line one\nline two"}, {"a", "second run"}};
  // After the graph come the completed ids, the blocked ids, the results, the ready ids, the steps
  // used (3), the nodes run (2), the step budget (64) and the last action result. The adjacent
  // numbers are easy to swap; the expected "steps 3/64, nodes_run 2" pins their order.
  const auto digest = build_execution_digest(graph, {"a"}, {"c"}, results, {"d"}, 3, 2, 64, "ran a");
  EXPECT_EQ(render_execution_digest(digest),
            "EXECUTION STATE\nnodes:\n"
            "  a [Agent] completed — " + sixty + "…\n"
            "  b [CodeResearch] pending\n"
            "  c [Agent] blocked — line one\nline two\n"
            "  d [Agent] ready\n"
            "ready: [d]\n"
            "budgets: steps 3/64, nodes_run 2\n"
            "last_action_result: ran a\n"
            "Emit ONE action.\n");
  // An empty last result drops its whole line from the digest. Node a is ready and still shows an
  // excerpt, so an earlier output stays visible whatever the node's state.
  const auto exact = build_execution_digest(graph, {}, {}, {{"a", sixty}}, {"a", "c"}, 0, 0, 5, "");
  EXPECT_EQ(render_execution_digest(exact),
            "EXECUTION STATE\nnodes:\n  a [Agent] ready — " + sixty + "\n  b [CodeResearch] pending\n"
            "  c [Agent] ready\n  d [Agent] pending\nready: [a, c]\nbudgets: steps 0/5, nodes_run 0\n"
            "Emit ONE action.\n");
}

// Replans and redos of one node share a limit of two. In the row with two redos, a runs three
// times and ends blocked, so its replan is refused. The six replies are then used up; the seventh
// call gets prose, the fallback runs b, and the loop ends because everything is settled with a
// blocked. That explains seven results but four runs, the last of them b.
TEST(OrchestratorLoop, EdgeCases) {
  const struct {
    const char* name;
    Scenario scenario;
    // The length matters as much as the text: it fixes how often the model was asked. The result
    // of the final action is missing whenever the loop ends before another digest is made, so such
    // a run appears only in the runs list.
    std::vector<std::string> results;  // the last action result of each digest, in call order
    // Includes fallback and forced runs. A forced run takes the place of the second rejection in a
    // row, but needs a ready node: in the empty graph both attempts at ghost are simply rejected.
    std::vector<std::string> runs;
    // A node sent back for a redo leaves this list until a later run finishes, so a node can have
    // run three times and still be absent.
    std::vector<std::string> completed;
  } cases[] = {
      {"an empty graph finalizes at once",
       {{}, {kFinalize}},
       {""},
       {},
       {}},
      {"no JSON at all runs the first ready node",
       {{loop_node("a"), loop_node("b")}, {"let me think about it", run_node("b"), kFinalize}},
       {"", "ran a", "ran b"},
       {"a", "b"},
       {"a", "b"}},
      {"no action while only a node behind a blocked one is left ends the loop",
       {{loop_node("a"), loop_node("b", {"a"})}, {run_node("a"), "no idea"}, {{"a", {unfinished("broke")}}}},
       {"", "ran a"},
       {"a"},
       {}},
      {"everything settled with one blocked ends before asking",
       {{loop_node("a"), loop_node("b")}, {run_node("a"), run_node("b")}, {{"b", {unfinished("broke")}}}},
       {"", "ran a"},
       {"a", "b"},
       {"a"}},
      {"the second rejected run_node forces the first ready node",
       {{loop_node("a"), loop_node("b", {"a"})}, {run_node("b"), run_node("b"), run_node("b"), kFinalize}},
       {"", "REJECTED run_node b: not in the ready set [\"a\"]", "forced run_node a after 2 rejections", "ran b"},
       {"a", "b"},
       {"a", "b"}},
      {"a rejected finalize counts towards the forced run",
       {{loop_node("a")}, {kFinalize, run_node("x"), kFinalize}},
       {"", "REJECTED finalize: not every node is complete", "forced run_node a after 2 rejections"},
       {"a"},
       {"a"}},
      {"other actions set the rejections back",
       {{loop_node("a"), loop_node("b", {"a"})},
        {run_node("b"), R"({"action":"seal_phase","n":2})", run_node("b"),
         R"({"action":"delegator_call","from":"a","to":"b","msg":"m"})", R"({"action":"abort"})"}},
       {"", "REJECTED run_node b: not in the ready set [\"a\"]", "seal_phase recorded",
        "REJECTED run_node b: not in the ready set [\"a\"]", "delegator_call recorded"},
       {},
       {}},
      {"replan of a node that is not blocked is ignored",
       {{loop_node("a")}, {replan("a"), R"({"action":"abort","reason":"done"})"}},
       {"", "replan_subtree a: not blocked (ignored)"},
       {},
       {}},
      {"the shared re-run cap: two replans leave no redo",
       {{loop_node("a"), loop_node("b")},
        {run_node("a"), replan("a"), run_node("a"), replan("a"), run_node("a"), review("a"), replan("a"),
         R"({"action":"abort"})"},
        {{"a", {unfinished("1"), unfinished("2"), finished("3")}}},
        std::vector<agent::Critique>{revise(0.2f)}},
       {"", "ran a", "replan a (attempt 1) — retry", "ran a", "replan a (attempt 2) — retry", "ran a",
        "review a: REVISE but redo cap reached (kept)", "replan_subtree a: not blocked (ignored)"},
       {"a", "a", "a"},
       {"a"}},
      {"the shared re-run cap: two redos leave no replan",
       {{loop_node("a"), loop_node("b")},
        {run_node("a"), review("a"), run_node("a"), review("a"), run_node("a"), replan("a")},
        {{"a", {finished("1"), finished("2"), unfinished("3")}}},
        std::vector<agent::Critique>{revise(0.2f), revise(0.2f)}},
       {"", "ran a", "review a: REVISE — redo 1", "ran a", "review a: REVISE — redo 2", "ran a",
        "REJECTED replan_subtree a: replan cap reached"},
       {"a", "a", "a", "b"},
       {"b"}},
      {"a component review without reviewer",
       {{loop_node("a")}, {run_node("a"), review("a"), kFinalize}},
       {"", "ran a", "review a: no reviewer bound / not completed"},
       {"a"},
       {"a"}},
      {"a component review of a node not completed",
       {{loop_node("a")}, {review("a"), R"({"action":"abort"})"}, {}, std::vector<agent::Critique>{}},
       {"", "review a: no reviewer bound / not completed"},
       {},
       {}},
      {"a review that could not be made counts as no reviewer",
       {{loop_node("a")}, {run_node("a"), review("a"), kFinalize}, {}, std::vector<agent::Critique>{not_reviewed()}},
       {"", "ran a", "review a: no reviewer bound / not completed"},
       {"a"},
       {"a"}},
      {"the third finalize ends without review",
       {{loop_node("a")},
        {run_node("a"), kFinalize, kFinalize, kFinalize},
        {},
        std::vector<agent::Critique>{revise(0.1f), revise(0.1f)}},
       {"", "ran a", "REJECTED finalize: global review wants revisions",
        "REJECTED finalize: global review wants revisions"},
       {"a"},
       {"a"}},
      {"a global review that could not be made ends without a verdict",
       {{loop_node("a")}, {run_node("a"), kFinalize}, {}, std::vector<agent::Critique>{not_reviewed()}},
       {"", "ran a"},
       {"a"},
       {"a"}},
      {"an unknown node is rejected and a missing one runs nothing",
       {{}, {run_node("ghost"), run_node("ghost"), kFinalize}},
       {"", "REJECTED run_node ghost: not in the ready set []", "REJECTED run_node ghost: not in the ready set []"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    // Names the row in failures raised inside run_scenario too, which knows nothing of the table.
    SCOPED_TRACE(c.name);
    const Observed seen = run_scenario(c.scenario);
    // In the row of three finalizes, two critiques ask for changes and give two rejections. The
    // third finalize then ends the loop without a review, so two critiques suffice and only four
    // digests are expected.
    EXPECT_EQ(seen.results(), c.results);
    EXPECT_EQ(seen.runs, c.runs);
    EXPECT_EQ(seen.outcome.completed, c.completed);
  }
}

// Both kinds of spawn draw on one counter, which also numbers the ids: two sub-agents take 0 and
// 1, and the delegator after them takes 2, not 0.
TEST(OrchestratorLoop, SpawnsCountAcrossBothKindsUpToEight) {
  Scenario scenario;
  const std::string sub = R"({"action":"spawn_sub_agent","spec":" write the tests "})";
  const std::string del = R"({"action":"spawn_delegator","mandate":"the storage layer"})";
  // Eight spawns are accepted, the ninth and tenth are refused and the abort is the eleventh
  // reply, hence eleven digests. The second refusal does not force a run although eight nodes are
  // ready, so refused spawns do not count towards the forced run.
  scenario.replies = {sub, sub, del, sub, sub, sub, sub, del, del, sub, R"({"action":"abort"})"};
  const Observed seen = run_scenario(scenario);
  const auto results = seen.results();
  // Result 9 belongs to the ninth reply, since the first digest has no result to report.
  ASSERT_EQ(results.size(), 11u);
  EXPECT_EQ(results[1], "spawned sub-agent dyn_subagent_0");
  EXPECT_EQ(results[2], "spawned sub-agent dyn_subagent_1");
  EXPECT_EQ(results[3], "spawned delegator dyn_delegator_2");
  EXPECT_EQ(results[8], "spawned delegator dyn_delegator_7");
  EXPECT_EQ(results[9], "REJECTED spawn_delegator: spawn cap 8 reached");
  EXPECT_EQ(results[10], "REJECTED spawn_sub_agent: spawn cap 8 reached");
  // Spawned nodes have no dependencies: ready from the next step, with the trimmed text as task.
  EXPECT_NE(seen.digests[1].find("  dyn_subagent_0 [SubAgent] ready\n"), std::string::npos) << seen.digests[1];
  EXPECT_NE(seen.digests[4].find("  dyn_delegator_2 [Delegator] ready\n"), std::string::npos) << seen.digests[4];
  // The ready list follows the order of spawning across both kinds, which is also the order the
  // fallback picks from.
  EXPECT_NE(seen.digests[10].find("ready: [dyn_subagent_0, dyn_subagent_1, dyn_delegator_2"), std::string::npos);
}

// Spawning alone runs nothing. The second reply has no action, so the fallback runs the only ready
// node, and finalize can then succeed.
TEST(OrchestratorLoop, ASpawnedNodeRunsOnceItIsChosen) {
  Scenario scenario;
  scenario.replies = {R"({"action":"spawn_sub_agent","spec":" write the tests "})", "no action here", kFinalize};
  const Observed seen = run_scenario(scenario);
  EXPECT_EQ(seen.runs, std::vector<std::string>{"dyn_subagent_0"});
  EXPECT_EQ(seen.results().back(), "ran dyn_subagent_0");
  // The graph passed here has no nodes, so the spawned id must come from the outcome alone.
  const PlanRunResult run = orchestrator_run_result(seen.outcome, seen.graph);
  EXPECT_EQ(run.completed, std::set<std::string>{"dyn_subagent_0"});
}

TEST(OrchestratorLoop, ANodeRunTwiceKeepsBothResults) {
  Scenario scenario;
  scenario.nodes = {loop_node("a")};
  // The first review asks for a redo and makes a ready again, which is why the second run_node is
  // not rejected.
  scenario.replies = {run_node("a"), review("a"), run_node("a"), review("a"), kFinalize};
  // Consumed in order: the component review of run 1, the component review of run 2, and the
  // global review started by finalize.
  scenario.critiques = std::vector<agent::Critique>{revise(0.3f), accept(0.9f), accept(0.9f)};
  const Observed seen = run_scenario(scenario);
  EXPECT_EQ(seen.results(), (std::vector<std::string>{"", "ran a", "review a: REVISE — redo 1", "ran a",
                                                      "review a: ACCEPT"}));
  // The digest keeps showing the first run's output.
  EXPECT_NE(seen.digests[4].find("  a [Agent] completed — out a #1\n"), std::string::npos) << seen.digests[4];
  // Two component reviews and one global review; the count guards the indexing below.
  ASSERT_EQ(seen.reviewer->reviewed.size(), 3u);
  EXPECT_EQ(seen.reviewer->reviewed[0], "out a #1");
  EXPECT_EQ(seen.reviewer->reviewed[1], "out a #2") << "a component review reads the latest run";
  EXPECT_EQ(seen.reviewer->requests[1], "task of a");
  EXPECT_EQ(seen.reviewer->expected[1], "expected of a");
  // The global review reads the results of both runs in run order, each prefixed with its node id,
  // whereas a component review gets the bare output of one run.
  EXPECT_EQ(seen.reviewer->reviewed[2], "[a] out a #1\n[a] out a #2");
  EXPECT_EQ(seen.reviewer->requests[2], "the assembled result");
  EXPECT_EQ(seen.reviewer->expected[2], "every component coherent and complete");
  const PlanRunResult run = orchestrator_run_result(seen.outcome, seen.graph);
  // One record per run, not per node, so the redo adds a second record for a instead of replacing
  // the first.
  ASSERT_EQ(run.records.size(), 2u);
  EXPECT_EQ(run.records[0].outcome.output, "out a #1");
  EXPECT_EQ(run.records[1].outcome.output, "out a #2");
}

TEST(OrchestratorLoop, TheRecordsKeepWhetherARunFailedInternally) {
  // Outputs that read like failures and one that does not: only the runs' own word counts.
  const ExecutionGraph graph{"p", 1, {loop_node("a"), loop_node("b")}};
  // The third field of a result carries the internal failure. Node a is completed and b is not,
  // yet both runs of a must stay false however alarming their text is.
  const OrchestratorOutcome outcome{{"a"},
                                    {{"a", "quotes (node error: x)", false},
                                     {"b", "reads fine", true},
                                     {"a", "orchestrator failed after retries, it said", false}}};
  const PlanRunResult run = orchestrator_run_result(outcome, graph);
  // Three results over two nodes give three records in the same order, so the index of a record
  // matches the index of its result.
  ASSERT_EQ(run.records.size(), 3u);
  EXPECT_FALSE(run.records[0].outcome.internal_error);
  EXPECT_TRUE(run.records[1].outcome.internal_error);
  EXPECT_FALSE(run.records[2].outcome.internal_error);
}

TEST(OrchestratorLoop, AnEmptyGraphGoesToTheGlobalReviewOfNothing) {
  Scenario scenario;
  scenario.replies = {kFinalize};
  // An empty list rather than none, so a reviewer is bound and the global review takes place even
  // with no node to assemble.
  scenario.critiques = std::vector<agent::Critique>{};
  const Observed seen = run_scenario(scenario);
  ASSERT_EQ(seen.digests.size(), 1u);
  // Compares the whole digest: the nodes section is empty, the ready list is "[]", there is no
  // last action line, and the default budget is 64.
  EXPECT_EQ(seen.digests[0], "EXECUTION STATE\nnodes:\nready: []\nbudgets: steps 0/64, nodes_run 0\nEmit ONE action.\n");
  ASSERT_EQ(seen.reviewer->reviewed.size(), 1u);
  EXPECT_EQ(seen.reviewer->reviewed[0], "");
}

TEST(OrchestratorLoop, TheModelIsAskedAtMostTheStepBudget) {
  Scenario scenario;
  scenario.nodes = {loop_node("a")};
  // More replies than steps, and none of them runs a, so neither a lack of replies nor a settled
  // graph can end the loop before the budget does.
  scenario.replies.assign(100, R"({"action":"seal_phase","n":1})");
  const Observed seen = run_scenario(scenario);
  ASSERT_EQ(seen.digests.size(), 64u);
  EXPECT_NE(seen.digests.front().find("budgets: steps 0/64, nodes_run 0\n"), std::string::npos);
  // The digest shows the steps taken before the call, so the 64th and last call reads 63, not 64.
  EXPECT_NE(seen.digests.back().find("budgets: steps 63/64, nodes_run 0\n"), std::string::npos);

  // The budget is checked before the first call, so zero asks nothing.
  scenario.budget = 0;
  EXPECT_TRUE(run_scenario(scenario).digests.empty());
}

TEST(OrchestratorLoop, AFailedModelCallCountsAsNoAction) {
  auto client = std::make_shared<corvane::testing::ScriptedModelClient>();
  client->on_complete = [](const corvane::testing::ScriptedCall&) {
    // The failure is not passed on to the caller: the loop treats it like a reply without an
    // action and runs the first ready node.
    return Result<std::string>(fail(EngineError::planning_credit_exhausted()));
  };
  ScriptedRunner runner;
  // The dependency makes the order meaningful: b becomes ready only after the fallback has
  // completed a.
  const ExecutionGraph graph{"p", 1, {loop_node("a"), loop_node("b", {"a"})}};
  const auto outcome = run_orchestrator_loop(graph, 64, kOrchestratorRole, RoutedModelCaller(client), runner, nullptr);
  EXPECT_EQ(runner.runs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(outcome.completed, (std::vector<std::string>{"a", "b"}));
  // A graph with all nodes completed is still offered to the model, which could finalize; only a
  // settled graph with a blocked node ends before asking.
  EXPECT_EQ(client->calls().size(), 3u) << "the third call finds nothing ready and the loop ends";
}

TEST(OrchestratorLoop, AStopAfterTheSecondStepAsksNothingMore) {
  agent::StopSender stop;
  Scenario scenario;
  scenario.nodes = {loop_node("a"), loop_node("b"), loop_node("c")};
  scenario.replies = {run_node("a"), run_node("b"), run_node("c"), kFinalize};
  // Binds a reviewer so that the check below can show that the stop also skips the global review.
  scenario.critiques = std::vector<agent::Critique>{};
  // The runner requests the stop during b. That run is still recorded as completed, and the
  // replies for c and finalize are never asked for.
  const Observed seen = run_scenario(scenario, &stop, "b");
  EXPECT_EQ(seen.digests.size(), 2u);
  EXPECT_EQ(seen.runs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen.outcome.completed, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(seen.reviewer->reviewed.empty());

  // A stop before the loop starts asks nothing at all.
  const Observed none = run_scenario(scenario, &stop);
  EXPECT_TRUE(none.digests.empty());
  EXPECT_TRUE(none.runs.empty());
}

// Blocked means not completed, gathered from two sources: graph nodes, including c which never
// ran, and results for ids outside the graph, such as dyn_delegator_1.
TEST(OrchestratorLoop, RunResultFromTheOutcome) {
  const ExecutionGraph graph{"p", 1, {loop_node("a"), loop_node("b"), loop_node("c")}};
  OrchestratorOutcome outcome;
  outcome.completed = {"a", "dyn_subagent_0"};
  // The order differs from the graph on purpose: records follow the results, so b comes before a.
  outcome.results = {{"b", "half done"}, {"a", "all done"}, {"dyn_subagent_0", "spawned work"}, {"dyn_delegator_1", "x"}};
  const PlanRunResult run = orchestrator_run_result(outcome, graph);
  EXPECT_EQ(run.completed, (std::set<std::string>{"a", "dyn_subagent_0"}));
  EXPECT_EQ(run.blocked, (std::set<std::string>{"b", "c", "dyn_delegator_1"}));
  // Five nodes but four records, because c has no result and a blocked node gets no record made up
  // for it.
  ASSERT_EQ(run.records.size(), 4u);
  // An unfinished run is Partial and carries its text in two fields, while a finished one leaves
  // the first of these empty and keeps only the output.
  EXPECT_EQ(run.records[0], (NodeRecord{"b", NodeOutcome{NodeStatus::Partial, "", "half done", "half done"}}));
  EXPECT_EQ(run.records[1], (NodeRecord{"a", NodeOutcome{NodeStatus::Ok, "", "", "all done"}}));
  EXPECT_EQ(run.records[2].outcome.status, NodeStatus::Ok);
  EXPECT_EQ(run.records[3].outcome.status, NodeStatus::Partial);
}

}  // namespace
}  // namespace corvane::pipeline
