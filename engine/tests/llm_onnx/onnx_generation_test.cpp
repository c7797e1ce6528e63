/*
 * Drives whole replies over the counter model, whose answers can be predicted, and tests the
 * settings and the token choice beneath them. start_onnx_generation resolves the model, takes its
 * session from the cache or loads it, and returns a stream that a separate thread fills with text
 * pieces and a closing item. An error therefore shows up in one of two places: as a failed start,
 * with no stream, or as an item within the stream.
 */
#include "llm/onnx/onnx_generation.h"

#include <gtest/gtest.h>

#include <array>

#include "llm/onnx/onnx_session.h"
#include "onnx_test_models.h"

namespace corvane::llm::onnx {
namespace {

using testing::conversation;
using testing::drain;
using testing::ModelCopy;
using testing::ModelStore;

// Words of the fixture's vocabulary: the prompt's last word (glued to the closing markup) is
// unknown, id 0, so the counter answers 1 ("<eos>", special), then "0", "1", ... in order.
std::string words(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "one" : " one";
  return text;
}

// started is false when no stream came back, and start_error then holds the reason; errors met
// later are counted in drained.
struct Generated {
  testing::Drained drained;
  bool started = false;
  std::optional<EngineError> start_error;
};

Generated generate(OnnxSessionCache& cache, const std::string& model, const std::string& content,
                   CancelSignal signal = {}) {
  const auto messages = conversation({{"user", content}});
  auto stream = start_onnx_generation(cache, model, messages, std::nullopt, std::move(signal));
  if (!stream) return {{}, false, stream.error()};
  return {drain(*stream), true, std::nullopt};
}

TEST(OnnxSamplingSettings, ReadsTheTwoVariablesWithTheirDefaults) {
  struct Case {
    std::optional<std::string> max_tokens;
    std::optional<std::string> temperature;
    std::uint64_t expected_max;
    float expected_temperature;
  };
  // A value must parse from its first character to its last, with an optional plus, or the default
  // applies: "20 " and "+" give 1024, " 1" gives 0. 18446744073709551616 is 2^64, one more than 64
  // bits hold, and gives 1024 as well. A limit of 0 and a negative or infinite temperature are
  // kept as they are.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1024, 0.0f}, {"+20", "0.7", 20, 0.7f},  {"20 ", "abc", 1024, 0.0f},
      {"-1", "-1.5", 1024, -1.5f},              {"+", "+2e-1", 1024, 0.2f}, {"0", "0", 0, 0.0f},
      {"", " 1", 1024, 0.0f},                   {"18446744073709551616", "inf", 1024, INFINITY},
  };
  for (const auto& c : cases) {
    ScopedEnv max_tokens("CORVANE_ONNX_MAX_TOKENS", c.max_tokens);
    ScopedEnv temperature("CORVANE_ONNX_TEMPERATURE", c.temperature);
    const auto settings = onnx_sampling_settings();
    EXPECT_EQ(settings.max_tokens, c.expected_max) << c.max_tokens.value_or("(unset)");
    EXPECT_EQ(settings.temperature, c.expected_temperature) << c.temperature.value_or("(unset)");
  }
}

TEST(PickToken, GreedyTakesTheLastMaximumAndSamplingFollowsTheWeights) {
  // Indices 1 and 2 tie at 3 and the later one wins; a temperature of 0 or below selects this
  // greedy choice.
  const std::vector<float> tied{1, 3, 3};
  EXPECT_EQ(pick_token(tied, 0), 2u);
  EXPECT_EQ(pick_token(tied, -1), 2u);
  EXPECT_EQ(pick_token(std::vector<float>{5}, 0), 0u);
  const std::vector<float> peaked{0, 100, 0};
  // With softmax weights at temperature 0.7, a lead of 100 leaves the other tokens about e^-143 of
  // the largest, so 50 draws agree.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(pick_token(peaked, 0.7f), 1u);
  std::array<int, 2> seen{};
  const std::vector<float> even{1, 1};
  for (int i = 0; i < 400; ++i) ++seen[pick_token(even, 1.0f)];
  // Each side expects 200 of 400 draws with a standard deviation of 10, so a bound of 100 does not
  // fail by chance in practice.
  EXPECT_GT(seen[0], 100);
  EXPECT_GT(seen[1], 100);
}

TEST(RunOnnxGeneration, CountsUpToTheTokenLimitAndSkipsTheSpecialFirstToken) {
  ModelCopy copy;
  OnnxSessionCache cache;
  // The words are single characters joined by spaces, which the piece count below relies on: 7
  // characters give (7 + 1) / 2 = 4 pieces.
  const std::pair<std::string, std::string> cases[] = {
      {"5", "0 1 2 3"},  // tokens 1 ("<eos>", not sent) then "0" .. "3"
      {"0", ""},         // a limit of one token: the special one
      {"2", "0"},
  };
  for (const auto& [max_tokens, expected] : cases) {
    ScopedEnv env("CORVANE_ONNX_MAX_TOKENS", max_tokens);
    auto generated = generate(cache, copy.dir().string(), "count");
    ASSERT_TRUE(generated.started) << generated.start_error->display();
    EXPECT_EQ(generated.drained.text, expected) << max_tokens;
    EXPECT_EQ(generated.drained.done_chunks, 1u);
    EXPECT_EQ(generated.drained.errors, 0u);
    // No piece for the special first token: one piece per word.
    EXPECT_EQ(generated.drained.pieces, expected.empty() ? 0u : (expected.size() + 1) / 2) << max_tokens;
  }
}

TEST(RunOnnxGeneration, AnEndOfSequenceFirstTokenGivesAnEmptyReply) {
  ModelCopy copy;
  // The counter's first answer is id 1, so naming it as end of sequence stops the reply at once;
  // that is a normal end with a done chunk.
  copy.write("config.json", R"({"num_attention_heads": 2, "head_dim": 4, "eos_token_id": 1})");
  OnnxSessionCache cache;
  auto generated = generate(cache, copy.dir().string(), "count");
  ASSERT_TRUE(generated.started);
  EXPECT_EQ(generated.drained.text, "");
  EXPECT_EQ(generated.drained.done_chunks, 1u);
}

TEST(RunOnnxGeneration, APromptNeedsNineFreePositions) {
  ModelCopy copy;
  OnnxSessionCache cache;
  ScopedEnv env("CORVANE_ONNX_MAX_TOKENS", "1000");
  // "<|im_start|>user", the words (the last glued to "<|im_end|>"), "<|im_start|>assistant".
  auto accepted = generate(cache, copy.dir().string(), words(4085));
  // 1 + 4085 + 1 = 4087 prompt tokens leave 9 of 4096 positions, and the reply takes 8 of them,
  // far short of the limit of 1000.
  ASSERT_TRUE(accepted.started);
  EXPECT_EQ(accepted.drained.errors, 0u) << accepted.drained.error->display();
  EXPECT_EQ(accepted.drained.text, "0 1 2 3 4 5 6");  // 8 tokens, the first special
  // One word more makes 4088 and leaves 8. The refusal arrives inside the stream, after a
  // successful start.
  auto refused = generate(cache, copy.dir().string(), words(4086));
  ASSERT_TRUE(refused.started);
  ASSERT_EQ(refused.drained.errors, 1u);
  EXPECT_EQ(refused.drained.done_chunks, 0u);
  EXPECT_EQ(*refused.drained.error,
            EngineError::ai("prompt is 4088 tokens but the model's context window is 4096 — shorten the prompt or "
                            "pick a larger-context model"));
}

TEST(RunOnnxGeneration, ACancelledStreamStopsBeforeItsNextPiece) {
  ModelCopy copy;
  OnnxSessionCache cache;
  CancelSource cancel;
  cancel.cancel();
  auto generated = generate(cache, copy.dir().string(), "count", cancel.signal());
  ASSERT_TRUE(generated.started);
  EXPECT_EQ(generated.drained.text, "");
  EXPECT_EQ(generated.drained.done_chunks, 1u);
}

TEST(RunOnnxGeneration, ADecodeFailureEndsWithOneErrorItem) {
  ModelCopy copy;
  OnnxSessionCache cache;
  auto opened = generate(cache, copy.dir().string(), "count");
  ASSERT_TRUE(opened.started);
  auto session = cache.find(copy.dir());
  ASSERT_NE(session, nullptr);
  // A layout whose cache input the graph refuses: the prefill fails.
  auto broken = std::make_shared<OnnxSession>(*session);
  // Both the session and its layout are copied, because the cache still holds the originals.
  auto layout = std::make_shared<OnnxGraphLayout>(*session->layout);
  layout->kv[0].dims = {1, 3, -1, 4};
  broken->layout = layout;
  ReplyChannel channel(kModelStreamCapacity);
  // Runs on this thread with nobody reading yet, which works because the failed prefill sends one
  // item. The loop below ends once the run has closed the channel.
  run_onnx_generation(OnnxGeneration{"hello", "m", broken, {}}, channel, {});
  std::vector<StreamItem> items;
  while (auto item = channel.recv()) items.push_back(std::move(*item));
  ASSERT_EQ(items.size(), 1u);
  ASSERT_FALSE(items[0]);
  EXPECT_TRUE(items[0].error().message().starts_with("onnx decode step: ")) << items[0].error().message();
}

TEST(StartOnnxGeneration, ResolvesBeforeTheCacheAndLoadsOnlyOnce) {
  ModelStore store;
  store.install("org/chat@abc", testing::counter_dir(), "chat");
  OnnxSessionCache cache;
  ScopedEnv env("CORVANE_ONNX_MAX_TOKENS", "3");
  auto first = generate(cache, "org/chat@abc", "count");
  ASSERT_TRUE(first.started) << first.start_error->display();
  EXPECT_EQ(first.drained.text, "0 1");
  EXPECT_EQ(store.tick(), 1u);
  auto second = generate(cache, "org/chat@abc", "count");
  ASSERT_TRUE(second.started);
  EXPECT_EQ(store.tick(), 1u);  // a cache hit reads no file and moves no tick
  // The session stays cached, but the name is resolved against the store first, so a deleted file
  // is refused despite the entry.
  std::filesystem::remove(store.dir() / "chat" / "model.onnx");
  auto gone = generate(cache, "org/chat@abc", "count");
  ASSERT_FALSE(gone.started);
  EXPECT_EQ(*gone.start_error, EngineError::ai("onnx model 'org/chat@abc' isn't in the shared store — it downloads at "
                                               "warm-up, or re-provision the config"));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(StartOnnxGeneration, AFailedLoadIsTriedAgainOnTheNextRequest) {
  ModelCopy copy;
  const auto tokenizer = testing::counter_dir() / "tokenizer.json";
  std::filesystem::remove(copy.dir() / "tokenizer.json");
  OnnxSessionCache cache;
  CancelSource cancel;
  auto failed = generate(cache, copy.dir().string(), "count", cancel.signal());
  ASSERT_FALSE(failed.started);
  EXPECT_EQ(cancel.signal_holders(), 0);  // the stop signal was let go
  EXPECT_EQ(cache.size(), 0u);
  std::filesystem::copy_file(tokenizer, copy.dir() / "tokenizer.json");
  EXPECT_TRUE(generate(cache, copy.dir().string(), "count").started);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(StartOnnxGeneration, DroppingTheStreamJoinsItsThread) {
  ModelCopy copy;
  OnnxSessionCache cache;
  ScopedEnv env("CORVANE_ONNX_MAX_TOKENS", "100000");
  const auto messages = conversation({{"user", "count"}});
  {
    auto stream = start_onnx_generation(cache, copy.dir().string(), messages, std::nullopt, {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->recv());
  }
  // The generation thread held the session; it is gone once the stream is.
  EXPECT_EQ(cache.find(copy.dir()).use_count(), 2);
}

}  // namespace
}  // namespace corvane::llm::onnx
