#include "llm/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "support/eventually.h"

namespace corvane::llm {
namespace {

using namespace std::chrono_literals;

// Records what reaches `complete`, and streams "tick" chunks until cancelled or dropped.
class RecordingClient final : public ModelClient {
 public:
  struct Call {
    std::string model;
    std::size_t messages;
    std::optional<std::string> system;
    bool json;
  };

  std::string_view name() const override { return "recording"; }
  ModelCaps capabilities(std::string_view model) const override { return lookup_model_capabilities(model); }
  Result<std::vector<ModelListing>> list_models(std::stop_token) const override { return std::vector<ModelListing>{}; }
  Result<std::string> complete(std::string_view model, Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::string(model), messages.size(), system, json});
    return std::string("reply");
  }
  Result<ModelStream> stream(std::string_view model, Messages, const std::optional<std::string>&,
                             CancelSignal cancel) const override {
    return start_stream<StreamItem>(
        "recording stream", kModelStreamCapacity,
        [this, model = std::string(model), cancel = std::move(cancel)](auto& out, std::stop_token stop) {
          running_ = true;
          while (!cancel.is_cancelled() && !stop.stop_requested()) {
            if (!out.send(assistant_chunk(model, "tick"), stop)) break;
          }
          if (cancel.is_cancelled()) (void)out.send(final_chunk(model, "cancelled"), stop);
          running_ = false;
        });
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  mutable std::atomic<bool> running_{false};

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

TEST(ModelClientDefaults, CompleteJsonRunsCompleteInJsonModeExactlyWhenAGrammarIsGiven) {
  RecordingClient client;
  const std::vector<threads::ChatMessage> messages(2);
  ASSERT_EQ(*client.complete_json("m", messages, "sys", std::nullopt, {}), "reply");
  ASSERT_EQ(*client.complete_json("m", messages, std::nullopt, std::string("root ::= object"), {}), "reply");
  ASSERT_EQ(*client.complete_json("m", messages, std::string(" "), std::string(), {}), "reply");
  auto calls = client.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[0].json);
  EXPECT_EQ(calls[0].system, "sys");
  EXPECT_TRUE(calls[1].json);
  EXPECT_EQ(calls[1].system, std::nullopt);
  EXPECT_TRUE(calls[2].json);  // an empty grammar is still a grammar
  EXPECT_EQ(calls[2].system, " ");
  for (const auto& call : calls) EXPECT_EQ(call.messages, 2u);

  EXPECT_TRUE(client.is_remote("anything"));
  EXPECT_FALSE(client.routes_to_external_cli("coding"));
}

TEST(ModelStreamOwnership, TheCallersCancelSignalEndsTheStream) {
  RecordingClient client;
  CancelSource cancel;
  auto stream = client.stream("m", {}, std::nullopt, cancel.signal());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->capacity(), kModelStreamCapacity);
  auto first = stream->recv();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->message->content, "tick");
  EXPECT_EQ(cancel.signal_holders(), 1);  // the producer holds it

  cancel.cancel();
  std::optional<OllamaChatChunk> last;
  while (auto item = stream->recv()) last = **item;
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->done);
  EXPECT_EQ(last->done_reason, "cancelled");
  EXPECT_TRUE(stream->is_finished());
  EXPECT_TRUE(testing::eventually([&] { return cancel.signal_holders() == 0; }));
}

TEST(ModelStreamOwnership, DroppingTheReceiverStopsAndJoinsTheProducer) {
  RecordingClient client;
  CancelSource cancel;
  {
    auto stream = client.stream("m", {}, std::nullopt, cancel.signal());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->recv());
    // The producer is now blocked on a full channel.
    ASSERT_TRUE(testing::eventually([&] { return client.running_.load(); }));
  }
  EXPECT_FALSE(client.running_.load());
  EXPECT_EQ(cancel.signal_holders(), 0);
  EXPECT_FALSE(cancel.is_cancelled());
}

// The grammar-decode rule reads the error's display text in any letter case and keeps the
// cause of every other error.
TEST(ModelClient, TypedGrammarDecodeFollowsTheText) {
  const struct {
    EngineError error;
    EngineError::Cause cause;
  } rows[] = {
      {EngineError::ai("detokenize: invalid id 7"), EngineError::Cause::GrammarDecode},
      {EngineError::ai("DeTokenize failed"), EngineError::Cause::GrammarDecode},
      {EngineError::ai("llama: Unknown Token Type 3"), EngineError::Cause::GrammarDecode},
      {EngineError::io("unknown token type"), EngineError::Cause::GrammarDecode},
      {EngineError::ai("grammar sampling failed: empty grammar stack"), EngineError::Cause::Unspecified},
      {EngineError::ai("unknown token"), EngineError::Cause::Unspecified},
      {EngineError::ai("timed out").with(EngineError::Cause::TimedOut), EngineError::Cause::TimedOut},
  };
  for (const auto& row : rows) {
    const EngineError typed = typed_grammar_decode(row.error);
    EXPECT_EQ(typed.cause(), row.cause) << row.error.display();
    EXPECT_EQ(typed.display(), row.error.display());
  }
}

}  // namespace
}  // namespace corvane::llm
