// Many turns at once through the real link: turns of eight conversation threads sent back to
// back, answered by a daemon that replies at once. Every turn ends exactly once, each thread's
// history holds its exchanges in the order they were sent, and the engine gives back the
// descriptors the turns used. A turn's episode and trust count are written beside its exchange,
// and are on disk by the time its turn_done arrives.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/serve_run.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "threads/thread_store.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

// An engine served by a daemon that answers at once; the connection once it linked.
std::optional<std::size_t> serve_answering_at_once(ServeRun& run) {
  run.publish(demo_config());
  run.install_steered_models();
  run.start_daemon().on("infer", [](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
    if (body.value("grammar", nlohmann::ordered_json()).is_string()) {
      replies.send(FakeModelDaemon::infer_chunk(kSteeredAction));
      return replies.send(FakeModelDaemon::infer_done());
    }
    replies.send(FakeModelDaemon::infer_chunk("Noted."));
    replies.send(FakeModelDaemon::infer_done());
  });
  run.start_engine();
  return run.await_link();
}

TEST(ServeE2eLoad, EachTurnsEpisodeAndTrustCountAreOnDiskWhenItsTurnDoneArrives) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  ServeRun run;
  auto connection = serve_answering_at_once(run);
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  for (int turn = 1; turn <= 3; ++turn) {
    ASSERT_TRUE(run.run_turn(*connection, fmt::format("turn-{}", turn), fmt::format("Turn {}", turn)));
    // Read at once, no waiting: the turn is done only once both are written.
    const std::string episodes = read_text(run.home() / "episodes.jsonl");
    EXPECT_EQ(std::count(episodes.begin(), episodes.end(), '\n'), turn) << episodes;
    EXPECT_TRUE(episodes.ends_with('\n')) << episodes;
    EXPECT_TRUE(read_text(run.home() / "trust_ledger.json").ends_with(fmt::format(":turn\":{}}}", turn)))
        << read_text(run.home() / "trust_ledger.json");
  }
}

TEST(ServeE2eLoad, FortyTurnsOverEightThreadsEachEndOnceAndInOrder) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  constexpr int kThreads = 8;
  constexpr int kTurnsPerThread = 5;
  ServeRun run;
  auto connection = serve_answering_at_once(run);
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());

  // One turn first, so that what the engine opens once and keeps (logs, stores, the daemon
  // connection) is open before the count the turns must come back to.
  ASSERT_TRUE(run.run_turn(*connection, "turn-warm", "Warm up"));
  const std::size_t descriptors_before = open_descriptors(run.engine().pid());

  // Turn j of every thread goes out before turn j + 1 of any, so the threads interleave.
  for (int turn = 0; turn < kTurnsPerThread; ++turn) {
    for (int thread = 0; thread < kThreads; ++thread) {
      const std::string thread_id = fmt::format("load-{}", thread);
      ASSERT_TRUE(run.broker().send_turn(
          link::TurnRequest{.text = fmt::format("thread {} turn {}", thread, turn), .thread_id = thread_id},
          link::Envelope{.thread_id = thread_id, .turn_id = fmt::format("turn-{}-{}", thread, turn)}));
    }
  }
  ASSERT_TRUE(eventually(
      [&] { return turn_done_counts(run.broker(), *connection).size() == kThreads * kTurnsPerThread + 1; }, 180s))
      << turn_done_counts(run.broker(), *connection).size() << " turns ended";

  for (const auto& [turn_id, count] : turn_done_counts(run.broker(), *connection)) {
    EXPECT_EQ(count, 1u) << turn_id << " ended " << count << " times";
  }
  auto store = threads::open_thread_store(run.home() / "threads");
  ASSERT_TRUE(store);
  for (int thread = 0; thread < kThreads; ++thread) {
    auto messages = threads::load_thread_messages(*store, fmt::format("load-{}", thread));
    ASSERT_TRUE(messages) << messages.error().message();
    std::vector<std::string> seen;
    for (const auto& message : *messages) seen.push_back(message.role + ": " + message.content);
    std::vector<std::string> wanted;
    for (int turn = 0; turn < kTurnsPerThread; ++turn) {
      wanted.push_back(fmt::format("user: thread {} turn {}", thread, turn));
      wanted.push_back("assistant: Noted.");
    }
    EXPECT_EQ(seen, wanted) << "thread " << thread;
  }
  // Relays and turn tasks wind down just after their turn_done.
  EXPECT_TRUE(eventually([&] { return open_descriptors(run.engine().pid()) <= descriptors_before; }, 10s))
      << open_descriptors(run.engine().pid()) << " descriptors open, " << descriptors_before << " before the turns";
}

}  // namespace
}  // namespace corvane::testing
