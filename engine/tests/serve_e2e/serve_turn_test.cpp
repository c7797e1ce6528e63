// Served turns through the whole engine: `corvane serve` boots against the fakes, links to
// the test broker and answers sealed turns. The local model case runs the steered tiny model
// with llama.cpp in the daemon the engine starts in its enclosure; the stream-holding case
// keeps the scripted fake daemon. Both need an enforced enclosure and fail saying so when the
// machine has none.

#include <gtest/gtest.h>

#include <atomic>
#include <variant>

#include "agent/model_step/action_grammar.h"
#include "core/unicode_text.h"
#include "link/messages.h"
#include "support/serve_run.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/live_process.h"
#include "threads/thread_store.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoConfigurationRefusal =
    "No configuration published, please create and publish a configuration to start accessing the engine.";

// Whether one engine-status document the broker received holds every field of `fields`.
bool status_seen(const TestBroker& broker, std::size_t connection, const json::Value& fields) {
  for (const auto& status : status_documents(broker, connection)) {
    if (!status.is_object()) continue;
    bool all = true;
    for (const auto& [key, value] : fields.items()) all = all && status.value(key, json::Value()) == value;
    if (all) return true;
  }
  return false;
}

TEST(ServeE2eTurn, WithoutAPublishedConfigurationEveryTurnIsRefused) {
  ServeRun run;
  run.publish(std::nullopt);
  run.start_engine();
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  EXPECT_TRUE(eventually([&] { return status_seen(run.broker(), *connection, {{"gate", "no_published_config"}}); }))
      << "the engine-status frame names the gate";

  ASSERT_TRUE(run.run_turn(*connection, "turn-1", "hello"));
  auto frames = turn_frames(run.broker(), *connection, "turn-1");
  ASSERT_EQ(frames.size(), 1u);
  const auto* error = std::get_if<link::ErrorFrame>(&frames[0].frame);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text, kNoConfigurationRefusal);
  EXPECT_EQ(error->text.size(), 100u);
  EXPECT_TRUE(turn_done_last(run.broker(), *connection, "turn-1"));
}

TEST(ServeE2eTurn, LocalModelAnswersThroughTheDaemonUnderTheAgentGrammar) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  ServeRun run;
  run.publish(demo_config());
  run.install_steered_models();
  // No daemon is running: the engine starts `corvane daemon` in its enclosure, which runs the
  // model under the agent grammar.
  run.start_engine({"CORVANE_GRAMMAR=1"});
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  // The built-in models the steered file stands in for, all ready without a download.
  EXPECT_TRUE(eventually([&] {
    return status_seen(run.broker(), *connection,
                       {{"available", true}, {"config", "cfg-e2e@1"}, {"ready", 4}, {"required", 4}, {"total", 4}});
  })) << ::testing::PrintToString(status_documents(run.broker(), *connection));

  ASSERT_TRUE(run.run_turn(*connection, "turn-1", "Say hello"));
  // The weights were mapped in the enclosed daemon, never in `corvane serve`.
  EXPECT_FALSE(maps_gguf(run.engine().pid()));
  const auto below = descendants_of(run.engine().pid());
  EXPECT_TRUE(std::any_of(below.begin(), below.end(), [](pid_t pid) { return maps_gguf(pid); }))
      << "no process below the engine maps the model";
  auto frames = turn_frames(run.broker(), *connection, "turn-1");
  // The reply streams as the model writes it, its leading blank included; the answer sent at
  // the end adds nothing to it.
  EXPECT_EQ(trim_unicode(text_of(frames)), "Hello from the tiny model.");
  EXPECT_TRUE(turn_done_last(run.broker(), *connection, "turn-1"));

  auto store = threads::open_thread_store(run.home() / "threads");
  ASSERT_TRUE(store);
  auto messages = threads::load_thread_messages(*store, kServeThreadId);
  ASSERT_TRUE(messages) << messages.error().message();
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[0].role, "user");
  EXPECT_EQ((*messages)[0].content, "Say hello");
  EXPECT_EQ((*messages)[1].role, "assistant");
  EXPECT_EQ((*messages)[1].content, "Hello from the tiny model.");
}

TEST(ServeE2eTurn, TheReplyStreamsToTheBrokerWhileTheModelIsStillWriting) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  ServeRun run;
  run.publish(demo_config());
  run.install_steered_models();
  auto& daemon = run.start_daemon();
  std::atomic<long> link_index{-1};  // set by the test thread, read by the daemon's
  daemon.on("infer", [&](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
    if (body.value("grammar", nlohmann::ordered_json()).is_string()) {
      replies.send(FakeModelDaemon::infer_chunk(kSteeredAction));
      return replies.send(FakeModelDaemon::infer_done());
    }
    replies.send(FakeModelDaemon::infer_chunk("Streaming "));
    // Hold the rest until the first piece has reached the broker as a Text frame.
    eventually(
        [&] {
          long index = link_index.load();
          return index >= 0 && !text_of(turn_frames(run.broker(), static_cast<std::size_t>(index), "turn-1")).empty();
        },
        60s);
    replies.send(FakeModelDaemon::infer_chunk("answer."));
    replies.send(FakeModelDaemon::infer_done());
  });
  run.start_engine();
  auto linked = run.await_link();
  ASSERT_TRUE(linked) << ::testing::PrintToString(run.engine().stderr_lines());
  link_index = static_cast<long>(*linked);
  ASSERT_TRUE(run.run_turn(*linked, "turn-1", "Say hello"));
  auto frames = turn_frames(run.broker(), *linked, "turn-1");
  EXPECT_EQ(text_of(frames), "Streaming answer.");
  std::size_t text_frames = 0;
  for (const auto& frame : frames) text_frames += std::holds_alternative<link::TextFrame>(frame.frame) ? 1 : 0;
  EXPECT_GE(text_frames, 2u) << "the first piece went out on its own";
}

}  // namespace
}  // namespace corvane::testing
