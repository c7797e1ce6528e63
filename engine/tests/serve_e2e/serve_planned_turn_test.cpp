// A served planned turn: the published flow plans every turn, the planner (the scripted fake
// daemon) answers with a plan of two nodes, and each node runs on the model its source gives: a
// node the planner gave a model runs on it ("via PlanNode"), a node without one on the
// executor model ("via ConfigDefault"), which the daemon serves as its "executor" role.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>

#include "core/json.h"
#include "core/unicode_text.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/serve_run.h"

namespace corvane::testing {
namespace {

bool logged(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

// A configuration whose flow plans every turn (a planning stage, no intake to decide), with the
// steered model at the built-in rows.
void publish_planning_flow(ServeRun& run) {
  run.publish(json::Value{{"configId", "cfg-e2e"},
                          {"version", "1"},
                          {"executionFlow", {{"planning", json::Value::object()}, {"execution", json::Value::object()}}}});
  run.install_steered_models();
}

TEST(ServeE2ePlannedTurn, EachNodeRunsOnTheModelItsSourceGives) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  ServeRun run;
  publish_planning_flow(run);
  auto& daemon = run.start_daemon();
  const std::string plan = json::to_compact(json::Value{
      {"nodes",
       {{{"nodeId", "root"}, {"type", "root"}, {"category", "coding"}, {"task", "lay out the app"},
         {"resolvedModel", "planned-model"}},
        {{"nodeId", "leaf"}, {"type", "agent"}, {"category", "coding"}, {"task", "write the page"},
         {"dependsOn", {"root"}}}}}});
  std::mutex mutex;
  std::set<std::string> agent_models;  // the model spec of every agent step, as the daemon saw it
  daemon.on("infer", [&](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
    const auto spec = body.value("spec", nlohmann::ordered_json::object());
    const std::string model = spec.value("by", "") + ":" + spec.value(spec.value("by", ""), "");
    if (body.value("grammar", nlohmann::ordered_json()).is_string()) {
      {
        std::lock_guard lock(mutex);
        agent_models.insert(model);
      }
      replies.send(FakeModelDaemon::infer_chunk(kSteeredAction));
    } else if (model == "role:planner") {
      replies.send(FakeModelDaemon::infer_chunk(plan));
    } else {
      replies.send(FakeModelDaemon::infer_chunk("Built."));
    }
    replies.send(FakeModelDaemon::infer_done());
  });
  run.start_engine({"CORVANE_GRAMMAR=1"});
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  ASSERT_TRUE(run.run_turn(*connection, "turn-1", "Build me a small web app with a page"));
  EXPECT_TRUE(turn_done_last(run.broker(), *connection, "turn-1"));

  const auto lines = engine_log_lines(run.home());
  EXPECT_TRUE(logged(lines, "[pipeline] node 'root' agent model 'planned-model' via PlanNode"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(logged(lines, "[pipeline] node 'leaf' agent model 'executor' via ConfigDefault"))
      << ::testing::PrintToString(lines);
  EXPECT_FALSE(logged(lines, "(role default)")) << ::testing::PrintToString(lines);
  std::lock_guard lock(mutex);
  EXPECT_EQ(agent_models, (std::set<std::string>{"hash:planned-model", "role:executor"}));
}

// The same flow on the engine's own daemon and the steered model: its planner gives no usable
// plan, so the goal runs as one node on the executor model, which the daemon runs as its coding
// model; the node's answer is usable, so the summarizer writes the turn's answer.
TEST(ServeE2ePlannedTurn, TheExecutorModelRunsOnTheDaemon) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  ServeRun run;
  publish_planning_flow(run);
  run.start_engine({"CORVANE_GRAMMAR=1"});
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  ASSERT_TRUE(run.run_turn(*connection, "turn-1", "Say hello"));
  EXPECT_TRUE(turn_done_last(run.broker(), *connection, "turn-1"));

  const auto lines = engine_log_lines(run.home());
  EXPECT_TRUE(logged(lines, "synthetic single-root fallback")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(logged(lines, "[pipeline] node 'root' agent model 'executor' via ConfigDefault"))
      << ::testing::PrintToString(lines);
  EXPECT_EQ(trim_unicode(text_of(turn_frames(run.broker(), *connection, "turn-1"))), "Hello from the tiny model.");
}

}  // namespace
}  // namespace corvane::testing
