/*
 * Runs loop iterations as served turns through a real TurnDriver whose flow is scripted, with
 * threads kept in a temporary folder. run_iteration hands the prompt and thread id to the driver,
 * the flow reports complexity events to its sink and returns a reply, and the executor joins the
 * reply with the captured complexity into one outcome. Two further tests stop a turn under way,
 * once by the loop's stop signal and once by the shutdown token. The last one feeds the capturing
 * sink directly.
 */
#include "serve/turn/loop_turns.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "published_config/state/bundle.h"
#include "runtime/task_context.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/pending_approvals.h"
#include "serve/turn/turn_driver.h"
#include "support/temp_dir.h"
#include "threads/thread_store.h"
#include "turns/turn_events.h"

namespace corvane::serve::turn {
namespace {


// A served-turn driver whose flow is scripted: it reports the given complexity events, then
// answers with the scripted ending.
class LoopTurnsTest : public ::testing::Test {
 protected:
  // The flow lambda captures this, so a driver must not outlive the fixture. It reads complexities
  // and ending anew on each run, which lets a test change them after the driver exists.
  std::shared_ptr<turn::TurnDriver> driver() {
    turn::TurnDriverSettings s;
    s.default_config_id = "cfg-a";
    s.default_version = "1";
    s.pending = std::make_shared<PendingApprovals>();
    s.surfaces = std::make_shared<approvals::ApprovalSurfaces>();
    s.bundles = std::make_shared<published_config::state::ConfigStateRegistry>(
        [] { return published_config::state::empty_memory_orchestrator_factory()(); });
    s.configs = turn::ConfigSource{[](const std::string&) { return std::nullopt; }, [](const std::string&) {}};
    s.fetch_artifact = [](invocation::targets::ArtifactKind, std::string_view) { return std::nullopt; };
    s.run_flow = [this](std::string_view prompt, flow::TurnContext& context, std::shared_ptr<turns::TurnEventSink> sink,
                        turn::TurnEventBroadcast) -> Result<std::string> {
      prompts.emplace_back(prompt);
      if (const auto& trace = runtime::current_task_context().trace) trace_ids.push_back(trace->trace_id);
      for (const auto& complexity : complexities) sink->send_turn_event(turns::TurnEvent{complexity});
      // A set ending replaces the default reply and receives the turn's context, so that it can
      // wait on the turn's stop signal.
      if (ending) return ending(context);
      return std::string("reply to ") + std::string(prompt);
    };
    return std::make_shared<turn::TurnDriver>(std::move(s));
  }

  // Must stay above threads_env, whose initializer takes this path. Members are destroyed in
  // reverse order, so the variable goes before the folder it points to.
  corvane::testing::TempDir threads_dir;
  ScopedEnv threads_env{"CORVANE_THREADS_DIR", threads_dir.path().string()};
  std::shared_ptr<loops::LoopStopSignal> stop = std::make_shared<loops::LoopStopSignal>(false);
  std::vector<turns::TurnEvent::Complexity> complexities;
  std::function<Result<std::string>(flow::TurnContext&)> ending;
  std::vector<std::string> prompts;
  std::vector<std::string> trace_ids;
};

TEST_F(LoopTurnsTest, AnIterationIsAServedTurnOnItsThread) {
  // With nothing reported the outcome falls back to the path "served" and the score 0. After
  // complex 80 and then simple 12, only simple 12 is left. The reason, such as "many steps", is
  // not part of the outcome.
  struct Case {
    std::string name;
    std::vector<turns::TurnEvent::Complexity> reported;
    loops::IterationOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"no complexity reported", {}, {"reply to go", "served", 0, "done"}},
      {"one", {{"complex", "many steps", 73}}, {"reply to go", "complex", 73, "done"}},
      {"the last of two wins", {{"complex", "a: b", 80}, {"simple", "short", 12}}, {"reply to go", "simple", 12, "done"}},
  };
  auto executors = TurnExecutorFactory(driver());
  for (const auto& c : cases) {
    complexities = c.reported;
    auto executor = executors.executor_for(stop);
    auto outcome = executor->run_iteration("go", "t1", {});
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    EXPECT_EQ(*outcome, c.outcome) << c.name;
  }
  EXPECT_EQ(trace_ids, std::vector<std::string>(3, "loop:t1")) << "the turn id names the thread";
  auto store = threads::open_default_thread_store();
  auto messages = threads::load_thread_messages(*store, "t1");
  ASSERT_TRUE(messages);
  // Three iterations on one thread, each adding the user message and the reply, make 3 x 2 = 6.
  ASSERT_EQ(messages->size(), 6u);
  EXPECT_EQ((*messages)[0].content, "go");
  EXPECT_EQ((*messages)[1].content, "reply to go");
}

TEST_F(LoopTurnsTest, AFailedTurnGivesItsTextAndAStopCancelsTheTurn) {
  TurnIterationExecutor executor(driver(), stop);
  ending = [](flow::TurnContext&) -> Result<std::string> { return tl::unexpected(EngineError::ai("model down")); };
  auto failed = executor.run_iteration("go", "t2", {});
  ASSERT_FALSE(failed);
  // The executor gives the bare message, without the "AI error: " that display() puts before it.
  EXPECT_EQ(failed.error(), "model down");

  // The executor holds the same signal object, so setting it here has to reach context.stop. If it
  // did not, the wait loop would never end and the test would hang.
  ending = [this](flow::TurnContext& context) -> Result<std::string> {
    stop->set(true);  // the user stops the run while its turn is under way
    while (!context.stop.stop_requested()) context.stop.wait_changed();
    return std::string("partial");
  };
  auto stopped = executor.run_iteration("go", "t2", {});
  ASSERT_FALSE(stopped);
  // The text "partial" returned after the stop is dropped; a cancelled turn is an error.
  EXPECT_EQ(stopped.error(), "the turn was cancelled");
}

TEST_F(LoopTurnsTest, AShutdownCancelsTheTurnUnderWay) {
  TurnIterationExecutor executor(driver(), stop);
  // Shutdown arrives as the token passed to run_iteration, a second route beside the loop's stop
  // signal, which stays false here. Both routes must end in the same cancellation.
  std::stop_source shutdown;
  ending = [&](flow::TurnContext& context) -> Result<std::string> {
    shutdown.request_stop();
    while (!context.stop.stop_requested()) context.stop.wait_changed();
    return std::string("partial");
  };
  auto outcome = executor.run_iteration("go", "t3", shutdown.get_token());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the turn was cancelled");
}

// The text before the first colon becomes the path, so "complex: many steps: and more" gives
// "complex"; without a separator the whole text is the path. The latency measure is passed over
// although its text has the same shape, as are text events and frames.
TEST(ComplexityCaptureSinkTest, KeepsOnlyTheLastComplexityMeasure) {
  ComplexityCaptureSink sink;
  EXPECT_FALSE(sink.captured());
  sink.send_event(link::TurnEvent::Measure{"complexity", 40, "complex: many steps: and more"});
  sink.send_event(link::TurnEvent::Measure{"latency", 9, "simple: x"});
  sink.send_event(link::TurnEvent::Text{"hello"});
  sink.send_frame(link::FrameRecord{"image", "shot-1", "screen", "iVBORw0KGgo=", 1});
  ASSERT_TRUE(sink.captured());
  EXPECT_EQ(sink.captured()->path, "complex");
  EXPECT_EQ(sink.captured()->score, 40);
  sink.send_event(link::TurnEvent::Measure{"complexity", 5, "no separator"});
  EXPECT_EQ(sink.captured()->path, "no separator");
  EXPECT_EQ(sink.captured()->score, 5);
}

}  // namespace
}  // namespace corvane::serve::turn
