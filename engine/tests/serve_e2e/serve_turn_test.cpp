// Served turns through the whole engine: `corvane serve` boots against the fakes, links to
// the test broker and answers sealed turns. The model cases run the steered tiny model with
// llama.cpp in the fake daemon; they need an enforced enclosure (bubblewrap working here) and
// say so when the machine has none.

#include <gtest/gtest.h>

#include <atomic>
#include <variant>

#include "agent/action_grammar.h"
#include "core/unicode_text.h"
#include "link/messages.h"
#include "serve_e2e/serve_run.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/eventually.h"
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
  ScopedEnv grammar("CORVANE_GRAMMAR", "1");
  auto& daemon = run.start_llama_daemon();
  // The daemon's embeddings: a one-hot vector of the asked length per text.
  daemon.on("embed", [](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < body["texts"].size(); ++i) {
      std::vector<float> vector(body["dim"].get<std::size_t>(), 0.0f);
      vector[i % vector.size()] = 1.0f;
      vectors.push_back(std::move(vector));
    }
    replies.send(FakeModelDaemon::embeddings(vectors));
  });
  run.start_engine();
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  // The built-in models the steered file stands in for, all ready without a download.
  EXPECT_TRUE(eventually([&] {
    return status_seen(run.broker(), *connection,
                       {{"available", true}, {"config", "cfg-e2e@1"}, {"ready", 4}, {"required", 4}, {"total", 4}});
  })) << ::testing::PrintToString(status_documents(run.broker(), *connection));

  ASSERT_TRUE(run.run_turn(*connection, "turn-1", "Say hello"));
  bool grammar_step = false;
  for (const auto& event : daemon.events()) {
    if (event.from_engine && event.tag == "infer" && event.body.value("grammar", nlohmann::ordered_json()).is_string() &&
        event.body["grammar"].get<std::string>().size() == 1224) grammar_step = true;
  }
  EXPECT_TRUE(grammar_step) << "the agent step went to the daemon under the 1224-byte grammar";
  // The complexity gate's centroids were built from the daemon's vectors: the two exemplar sets
  // (8 and 6 texts) and the request itself, each at the large profile's 1024 values.
  std::vector<std::size_t> embedded;
  for (const auto& request : daemon.requests("embed")) {
    EXPECT_EQ(request.body["dim"], 1024);
    embedded.push_back(request.body["texts"].size());
    if (request.body["texts"].size() == 1) EXPECT_EQ(request.body["texts"][0], "Say hello");
  }
  EXPECT_EQ(embedded, (std::vector<std::size_t>{8, 6, 1})) << ::testing::PrintToString(run.engine().stderr_lines());
  for (const auto& line : run.engine().stderr_lines()) {
    EXPECT_EQ(line.find("complexity: "), std::string::npos) << line;
  }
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
