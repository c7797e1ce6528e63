#include "llm/llama/llama_generation.h"

#include <gtest/gtest.h>

#include "core/status_line.h"
#include "llama_test_models.h"
#include "llm/json_grammar.h"
#include "llm/llama/llama_sampler.h"
#include "llm/llama/model_table.h"
#include "llm/request_reply.h"

namespace corvane::llm::llama {
namespace {

using testing::conversation;
using testing::drain;
using testing::tiny_model;

TEST(TakeUtf8Text, DeliversWholeCharactersAndReplacesWhatCanNeverBeText) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::optional<std::string>> texts;
  };
  const Case cases[] = {
      {"ascii", {"ab", "c"}, {"ab", "c"}},
      {"a character split over two tokens", {"x\xC3", "\xA9y"}, {"x", "\xC3\xA9y"}},
      {"a character split over three tokens", {"\xE2", "\x82", "\xAC"}, {std::nullopt, std::nullopt, "\xE2\x82\xAC"}},
      {"an invalid byte, then text", {"\xFF", "abc"}, {"\xEF\xBF\xBD", "abc"}},
      {"a broken sequence, then text", {"\xC3", "(ok"}, {std::nullopt, "\xEF\xBF\xBD(ok"}},
      {"an empty piece", {""}, {std::nullopt}},
  };
  for (const auto& c : cases) {
    Utf8StreamDecoder pending;
    for (size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(take_utf8_text(pending, c.pieces[i]), c.texts[i]) << c.what;
  }
}

TEST(JsonWatch, ClosesAfterTheOutermostValue) {
  struct Case {
    std::vector<std::string> pieces;
    std::size_t closes_at;  // index of the piece that closes; pieces.size() when none does
  };
  const Case cases[] = {
      {{"{\"a\"", ":1", "}", " "}, 2},
      {{"{\"b\": \"}\"", "}"}, 1},
      {{"{\"c\": \"\\\"}\"", ", \"d\": [1, {}]", "}"}, 2},
      {{"[1,", "2]"}, 1},
      {{"}", " {", "}"}, 2},
      {{"no json here"}, 1},
  };
  for (const auto& c : cases) {
    JsonWatch watch;
    std::size_t closed = c.pieces.size();
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      watch.feed(c.pieces[i]);
      if (watch.closed()) {
        closed = i;
        break;
      }
    }
    EXPECT_EQ(closed, c.closes_at) << c.pieces[0];
  }
}

class Generation : public ::testing::Test {
 protected:
  testing::Drained generate(const std::optional<std::string>& grammar, CancelSignal stop = {},
                            std::vector<std::pair<std::string, std::string>> turns = {{"user", "hello"}}) {
    auto model = table_.load_llama_model(tiny_model(), 512);
    EXPECT_TRUE(model);
    auto channel = std::make_shared<ReplyChannel>(kModelStreamCapacity);
    auto stream = start_stream<StreamItem>(
        "test generation", kModelStreamCapacity,
        [request = LlamaGenerationRequest{conversation(turns), "tiny", std::nullopt, grammar, *model, std::move(stop),
                                          512, nullptr}](ReplyChannel& out, std::stop_token token) mutable {
          run_llama_generation(std::move(request), out, token);
        });
    if (!stream) {
      ADD_FAILURE() << stream.error().display();
      return {};
    }
    return drain(*stream);
  }
  LoadedModelTable table_;
};

TEST_F(Generation, AFiniteGrammarGivesExactlyItsTextAndStopsAfterTheClosingBrace) {
  ScopedEnv on("CORVANE_GRAMMAR", "1");
  const std::string grammar = R"(root ::= "{\"a\": [1, \"}\"]}" " tail")";
  auto reply = generate(grammar);
  EXPECT_EQ(reply.errors, 0u);
  EXPECT_EQ(reply.done_chunks, 1u);
  EXPECT_EQ(reply.text, R"({"a": [1, "}"]})");
}

TEST_F(Generation, TheGrammarSwitchIsExactlyOne) {
  const std::string grammar = R"(root ::= "{\"a\":1}")";
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("0"),
                                           std::optional<std::string>("yes"), std::optional<std::string>("true"),
                                           std::optional<std::string>(" 1")}) {
    ScopedEnv env("CORVANE_GRAMMAR", value);
    auto reply = generate(grammar);
    EXPECT_EQ(reply.done_chunks, 1u);
    EXPECT_NE(reply.text, R"({"a":1})") << value.value_or("(unset)");
  }
}

TEST_F(Generation, ARejectedGrammarIsLoggedAndGenerationGoesOn) {
  ScopedEnv on("CORVANE_GRAMMAR", "1");
  struct Case {
    std::string grammar;
    std::string reason;
  };
  const Case cases[] = {
      {R"(start ::= "x")", "Grammar root not found in grammar string"},
      {std::string("root ::= \"x\0\"", 13), "Grammar string or root contains null bytes"},
      {"root ::= (", "Grammar call returned null"},
  };
  for (const auto& c : cases) {
    ScopedLogCapture logs;
    auto reply = generate(c.grammar);
    EXPECT_EQ(reply.errors, 0u) << c.reason;
    EXPECT_EQ(reply.done_chunks, 1u) << c.reason;
    bool logged = false;
    for (const auto& entry : logs.entries()) {
      logged = logged || (entry.level == LogLevel::Warn && entry.target == "corvane_engine::llm::local::decode::context" &&
                          entry.message == "[llm.local] grammar rejected (" + c.reason + "); generating unconstrained");
    }
    EXPECT_TRUE(logged) << c.reason;
  }
}

TEST_F(Generation, TheJsonGrammarIsAcceptedByTheLibrary) {
  EXPECT_EQ(kJsonValueGrammar.size(), 446u);
  EXPECT_TRUE(kJsonValueGrammar.starts_with("root   ::= ws object ws\n"));
  ScopedEnv on("CORVANE_GRAMMAR", "1");
  auto model = table_.load_llama_model(tiny_model(), 512);
  ASSERT_TRUE(model);
  ScopedLogCapture logs;
  BuiltSampler sampler = build_llama_sampler(**model, std::string(kJsonValueGrammar));
  EXPECT_TRUE(sampler.grammar_active);
  EXPECT_TRUE(logs.entries().empty());
}

TEST_F(Generation, TheStopSignalEndsWithTheFinalChunk) {
  CancelSource cancel;
  cancel.cancel();
  auto reply = generate(std::nullopt, cancel.signal());
  EXPECT_EQ(reply.errors, 0u);
  ASSERT_EQ(reply.done_chunks, 1u);
  EXPECT_EQ(reply.text, "");
  ASSERT_EQ(reply.items.size(), 1u);
  EXPECT_EQ(*reply.items.back(), reply_done_chunk("tiny"));
}

TEST_F(Generation, AnUnstoppedReplyRunsToTheContextWindow) {
  auto reply = generate(std::nullopt);
  EXPECT_EQ(reply.errors, 0u);
  EXPECT_EQ(reply.done_chunks, 1u);
  EXPECT_GT(reply.items.size(), 2u);
  for (std::size_t i = 0; i + 1 < reply.items.size(); ++i) {
    ASSERT_TRUE(reply.items[i]);
    EXPECT_EQ(reply.items[i]->message->role, "assistant");
    EXPECT_FALSE(reply.items[i]->done);
  }
}

}  // namespace
}  // namespace corvane::llm::llama
