// Stopping `corvane serve` with a signal, as a service manager or Ctrl-C does: the turns in
// flight finish and get their turn_done, the engine says it stopped and exits 0; a second
// signal ends it at once.

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "support/serve_run.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/eventually.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// A service manager's SIGTERM, Ctrl-C's SIGINT, a closed terminal's SIGHUP and Ctrl-\'s SIGQUIT all stop
// cleanly.
TEST(ServeE2eStop, AnIdleEngineStopsCleanlyOnEachStopSignal) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    ServeRun run;
    run.publish(demo_config());
    run.start_engine();
    ASSERT_TRUE(run.await_link()) << ::testing::PrintToString(run.engine().stderr_lines());
    ASSERT_EQ(::kill(run.engine().pid(), signal), 0);
    EXPECT_EQ(run.engine().wait_exit(30s), 0) << strsignal(signal);
    const auto lines = run.engine().stderr_lines();
    ASSERT_FALSE(lines.empty()) << strsignal(signal);
    EXPECT_EQ(lines.back(), "corvane: stopped") << strsignal(signal);
    EXPECT_TRUE(run.engine().wait_for_stderr(
        "corvane: stopping: finishing the turns in flight (a second signal ends at once)", 0s))
        << strsignal(signal);
  }
}

// A turn whose model is still writing when the signal comes: one signal lets it finish, two
// end the engine at once.
TEST(ServeE2eStop, ATurnInFlightFinishesUnlessASecondSignalComes) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  for (const bool second_signal : {false, true}) {
    ServeRun run;
    run.publish(demo_config());
    run.install_steered_models();
    auto& daemon = run.start_daemon();
    std::atomic<bool> answering{false};
    std::atomic<bool> release{false};
    daemon.on("infer", [&](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
      if (body.value("grammar", nlohmann::ordered_json()).is_string()) {
        replies.send(FakeModelDaemon::infer_chunk(kSteeredAction));
        return replies.send(FakeModelDaemon::infer_done());
      }
      replies.send(FakeModelDaemon::infer_chunk("Still "));
      answering = true;
      eventually([&] { return release.load(); }, 60s);
      replies.send(FakeModelDaemon::infer_chunk("here."));
      replies.send(FakeModelDaemon::infer_done());
    });
    run.start_engine();
    auto linked = run.await_link();
    ASSERT_TRUE(linked) << ::testing::PrintToString(run.engine().stderr_lines());
    ASSERT_TRUE(run.broker().send_turn(link::TurnRequest{.text = "Say hello", .thread_id = kServeThreadId},
                                       link::Envelope{.thread_id = kServeThreadId, .turn_id = "turn-1"}));
    ASSERT_TRUE(eventually([&] { return answering.load(); }, kBootLimit));
    ASSERT_EQ(::kill(run.engine().pid(), SIGTERM), 0);
    ASSERT_TRUE(run.engine().wait_for_stderr("corvane: stopping:", 10s));
    if (second_signal) {
      ASSERT_EQ(::kill(run.engine().pid(), SIGTERM), 0);
      EXPECT_EQ(run.engine().wait_exit(10s), 128 + SIGTERM);
      release = true;
      continue;
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(turn_done_sent(run.broker(), *linked, "turn-1")) << "the turn is still running";
    release = true;
    EXPECT_EQ(run.engine().wait_exit(30s), 0);
    EXPECT_TRUE(turn_done_sent(run.broker(), *linked, "turn-1"));
    EXPECT_EQ(text_of(turn_frames(run.broker(), *linked, "turn-1")), "Still here.");
    EXPECT_EQ(run.engine().stderr_lines().back(), "corvane: stopped");
  }
}

}  // namespace
}  // namespace corvane::testing
