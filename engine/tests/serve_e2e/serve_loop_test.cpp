// Loops on the served engine: the loop command starts a run whose iterations are ordinary
// served turns (the scripted model answers every one), and a run a previous process left
// "running" (written by hand, or by an engine killed mid-run) is resumed at boot and stopped
// by the loop command.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "link/messages.h"
#include "loops/loop_store.h"
#include "support/serve_run.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "threads/thread_store.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The scripted model gives this text for every infer call that isn't an agent step, so an
// iteration's summary can be checked against it.
constexpr const char* kLoopReply = "Loop reply.";

// SetUp stops short of starting the engine: a test first saves its definitions and runs through
// `store`, then calls boot(), because runs are resumed only at boot. From then on the test and the
// engine meet in the loops directory, where the test polls the records the engine writes.
class ServeE2eLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto problem = enclosure_problem()) GTEST_FAIL() << *problem;
    run.publish(demo_config());
    run.install_steered_models();
    // Every agent step ends at once; every answer is the same short text.
    auto& daemon = run.start_daemon();
    daemon.on("infer", [](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
      // A body without "grammar" falls back to null, which is not a string, so it gets the answer
      // text instead of the agent action.
      const bool step = body.value("grammar", nlohmann::ordered_json()).is_string();
      replies.send(FakeModelDaemon::infer_chunk(step ? kSteeredAction : kLoopReply));
      replies.send(FakeModelDaemon::infer_done());
    });
    store = *loops::open_loop_store(loops_dir());
  }

  // Both `store` and the engine's CORVANE_LOOPS_DIR come from this path; if they differed, the
  // engine would not find the records a test saves.
  std::filesystem::path loops_dir() const { return run.root().path() / "loops"; }

  // `max_iterations` decides how a test's run ends: 2 lets it reach Done by itself, while 100000
  // keeps it going until a stop command.
  void save_def(const std::string& id, std::uint32_t max_iterations) {
    loops::LoopDef def;
    def.id = id;
    def.name = "Nightly";
    def.request = "Check the nightly report";
    def.termination.max_iterations = max_iterations;
    ASSERT_TRUE(loops::save_loop_def(store, def));
  }

  // Call it after the records the engine should find are saved. The result is empty when no link
  // came up, so callers assert it before use.
  std::optional<std::size_t> boot() {
    run.start_engine({"CORVANE_LOOPS_DIR=" + loops_dir().string()});
    return run.await_link();
  }

  // Sends "/loop {arg}" and waits for its result.
  std::optional<link::ControlResult> loop_command(std::size_t connection, const std::string& arg) {
    // The counter belongs to the fixture and goes on across an engine restart, so ids never repeat
    // within a test: c-1 starts the hourly run, c-2 stops it on the second engine.
    return run.run_command(connection, fmt::format("c-{}", ++controls), "loop", arg);
  }

  // Each poll loads the record afresh, and a failed load counts as "not yet". A run that ends in
  // some other state shows up as false once kBootLimit has passed.
  bool run_ends(const std::string& run_id, loops::LoopRunState state) {
    return eventually(
        [&] {
          auto loaded = loops::load_loop_run(store, run_id);
          return loaded && loaded->state == state;
        },
        kBootLimit);
  }

  ServeRun run;
  loops::LoopStore store;
  int controls = 0;
};

TEST_F(ServeE2eLoop, TheLoopCommandRunsARepeatLoopThroughServedTurns) {
  save_def("nightly", 2);
  auto connection = boot();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());

  auto started = loop_command(*connection, "start nightly");
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->ok) << started->data;
  auto reply = json::parse(started->data);
  ASSERT_TRUE(reply) << started->data;
  const std::string run_id = reply->at("runId").get<std::string>();
  EXPECT_TRUE(run_id.starts_with("run_nightly_")) << run_id;
  EXPECT_EQ(reply->at("message"), fmt::format("loop: started run {} of 'nightly'", run_id));

  ASSERT_TRUE(run_ends(run_id, loops::LoopRunState::Done)) << ::testing::PrintToString(run.engine().stderr_lines());
  auto done = *loops::load_loop_run(store, run_id);
  ASSERT_EQ(done.iterations.size(), 2u);
  auto threads = threads::open_thread_store(run.home() / "threads");
  ASSERT_TRUE(threads);
  for (std::uint32_t seq : {1u, 2u}) {
    // Sequence numbers start at 1 and the vector at 0: seq 2 is iterations[1], on the thread
    // ending in "_it2".
    const auto& iteration = done.iterations[seq - 1];
    EXPECT_EQ(iteration.thread_id, fmt::format("{}_it{}", run_id, seq));
    EXPECT_EQ(iteration.terminal, "done");
    EXPECT_EQ(trim_unicode(iteration.summary), kLoopReply);
    auto messages = threads::load_thread_messages(*threads, iteration.thread_id);
    ASSERT_TRUE(messages) << messages.error().message();
    // The request and its reply. Iterations sharing a thread would leave four messages after the
    // second one.
    ASSERT_EQ(messages->size(), 2u) << "the iteration is an ordinary turn on its own thread";
    EXPECT_EQ((*messages)[0].content, "Check the nightly report");
  }
  auto listing = loop_command(*connection, "list");
  ASSERT_TRUE(listing);
  // The match needs "state" directly after "runId" in compact JSON, so it also depends on the
  // listing's key order.
  EXPECT_NE(listing->data.find(fmt::format(R"("runId":"{}","state":"done")", run_id)), std::string::npos)
      << listing->data;
}

TEST_F(ServeE2eLoop, ARunLeftRunningResumesAtBootAndStopsOnCommand) {
  save_def("weekly", 100000);
  loops::LoopRun left = loops::new_loop_run("weekly", "run_weekly_1", 1);
  // The summary differs from kLoopReply, so the last check can tell this saved iteration from one
  // that was run again.
  left.iterations.push_back({1, "run_weekly_1_it1", {0, "served"}, "done", "before the restart"});
  ASSERT_TRUE(loops::save_loop_run(store, left));

  auto connection = boot();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  EXPECT_TRUE(run.engine().wait_for_stderr("corvane: resumed 1 global-loop run(s) from their records", 10s))
      << ::testing::PrintToString(run.engine().stderr_lines());
  // One iteration was written by hand, so a second can only come from the resumed run.
  ASSERT_TRUE(eventually([&] {
    auto loaded = loops::load_loop_run(store, "run_weekly_1");
    return loaded && loaded->iterations.size() >= 2;
  }, kBootLimit)) << "the resumed run goes on with its next iteration";
  EXPECT_EQ(loops::load_loop_run(store, "run_weekly_1")->iterations[1].thread_id, "run_weekly_1_it2");

  auto stopped = loop_command(*connection, "stop run_weekly_1");
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->ok) << stopped->data;
  EXPECT_EQ(stopped->data, R"({"message":"loop: stopping run run_weekly_1","ok":true})");
  // The command's reply says only "stopping"; the stop is complete when the record says so.
  ASSERT_TRUE(run_ends("run_weekly_1", loops::LoopRunState::Stopped));
  EXPECT_EQ(loops::load_loop_run(store, "run_weekly_1")->iterations[0].summary, "before the restart");
}

TEST_F(ServeE2eLoop, ARunOfAKilledEngineGoesOnAtTheNextBoot) {
  save_def("hourly", 100000);
  auto first = boot();
  ASSERT_TRUE(first) << ::testing::PrintToString(run.engine().stderr_lines());
  auto started = loop_command(*first, "start hourly");
  ASSERT_TRUE(started && started->ok) << (started ? started->data : "no answer");
  const std::string run_id = json::parse(started->data)->at("runId").get<std::string>();
  ASSERT_TRUE(eventually([&] {
    auto loaded = loops::load_loop_run(store, run_id);
    return loaded && loaded->iterations.size() >= 2;
  }, kBootLimit));

  run.engine().stop();  // killed: no chance to write anything more
  run.api().release_engine(kServeAccountKey);  // the product sees the engine gone
  auto left = loops::load_loop_run(store, run_id);
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(left->state, loops::LoopRunState::Running);
  // Counted after the kill, when no engine is left to add iterations.
  const std::size_t done_before = left->iterations.size();

  // Taken before the restart, so that a higher count means the new engine has connected and not
  // that the old link is still counted.
  const std::size_t connections = run.broker().connections();
  run.start_engine({"CORVANE_LOOPS_DIR=" + loops_dir().string()});
  ASSERT_TRUE(eventually([&] { return run.broker().connections() > connections; }, kBootLimit))
      << ::testing::PrintToString(run.engine().stderr_lines());
  auto second = run.await_link();
  ASSERT_TRUE(second) << ::testing::PrintToString(run.engine().stderr_lines());
  EXPECT_TRUE(run.engine().wait_for_stderr("corvane: resumed 1 global-loop run(s) from their records", 10s))
      << ::testing::PrintToString(run.engine().stderr_lines());
  ASSERT_TRUE(eventually([&] {
    auto loaded = loops::load_loop_run(store, run_id);
    // At least two new iterations are needed: with 3 saved, the wait ends at 5. The run must
    // therefore get past the first iteration after the restart.
    return loaded && loaded->iterations.size() > done_before + 1;
  }, kBootLimit)) << "the run goes on after the iterations the killed engine saved";
  auto resumed = *loops::load_loop_run(store, run_id);
  for (std::size_t i = 0; i < resumed.iterations.size(); ++i) {
    EXPECT_EQ(resumed.iterations[i].seq, i + 1) << "no iteration is numbered twice or skipped";
    EXPECT_EQ(resumed.iterations[i].thread_id, fmt::format("{}_it{}", run_id, i + 1));
  }
  // An unchanged start time shows the same run went on, not a new one under its id.
  EXPECT_EQ(resumed.started_at, left->started_at);

  auto stopped = loop_command(*second, "stop " + run_id);
  ASSERT_TRUE(stopped && stopped->ok) << (stopped ? stopped->data : "no answer");
  ASSERT_TRUE(run_ends(run_id, loops::LoopRunState::Stopped));
}

}  // namespace
}  // namespace corvane::testing
