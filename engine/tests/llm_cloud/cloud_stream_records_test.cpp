/*
 * Runs parse_chat_completion_chunk over two tables of event texts: one that must give an exact
 * record, one that must fail with a known start of message. Absent and unknown fields are
 * tolerated, while a wrong type or a repeated field fails the whole event.
 */
#include "llm/cloud/cloud_stream_records.h"

#include <gtest/gtest.h>

namespace corvane::llm::cloud {
namespace {

TEST(ChatCompletionChunkRead, ReadsEventsAsProvidersSendThem) {
  struct Case {
    const char* text;
    ChatCompletionChunk expected;
  };
  // A choice without `delta` equals one with an empty `delta`, and a null `content` or
  // `finish_reason` reads as absent. The last row also shows that a nested unknown value and a
  // trailing space are passed over.
  const Case cases[] = {
      {R"({"choices":[]})", {}},
      {R"({"id":"x","object":"chat.completion.chunk"})", {}},
      {R"({"choices":[{"index":0}]})", {{llm::cloud::ChatChoice{}}}},
      {R"({"choices":[{"delta":{"content":null,"role":"assistant"}}]})",
       {{llm::cloud::ChatChoice{ChatDelta{std::nullopt, "assistant"}, std::nullopt}}}},
      {R"({"choices":[{"delta":{}}]})", {{ChatChoice{}}}},
      {R"({"choices":[{"delta":{"content":"Hi"},"finish_reason":null}]})",
       {{ChatChoice{ChatDelta{"Hi", std::nullopt}, std::nullopt}}}},
      {R"({"choices":[{"delta":{},"finish_reason":"length"}]})",
       {{ChatChoice{ChatDelta{}, "length"}}}},
      {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}],"usage":{"x":[1,{"y":null}]}} )",
       {{ChatChoice{ChatDelta{"a", std::nullopt}, std::nullopt}, ChatChoice{ChatDelta{"b", std::nullopt}, std::nullopt}}}},
  };
  for (const auto& row : cases) {
    auto chunk = parse_chat_completion_chunk(row.text);
    ASSERT_TRUE(chunk) << row.text << ": " << chunk.error().message();
    EXPECT_EQ(*chunk, row.expected) << row.text;
  }
}

TEST(ChatCompletionChunkRead, FailsTheWholeEventOnABadShape) {
  struct Bad {
    const char* text;
    const char* message_start;
  };
  // Null is refused for `choices` and `delta`, although the table above accepts it for `content`.
  const Bad cases[] = {
      {R"({"choices":null})", "invalid type: null"},
      {R"({"choices":[{"delta":null}]})", "invalid type: null"},
      {R"({"choices":[{"delta":5}]})", "invalid type"},
      {R"({"choices":[{"delta":{"content":7}}]})", "invalid type"},
      {R"({"choices":[{"finish_reason":true}]})", "invalid type"},
      {R"({"choices":[1]})", "invalid type"},
      {R"({"choices":[],"choices":[]})", "duplicate field `choices`"},
      {R"({"choices":[{"delta":{"role":"a","role":"b"}}]})", "duplicate field `role`"},
      {R"([[]])", "invalid type"},
      {R"({"choices":[]}[)", "trailing characters"},
  };
  for (const auto& row : cases) {
    auto chunk = llm::cloud::parse_chat_completion_chunk(row.text);
    ASSERT_FALSE(chunk) << row.text;
    // `rfind(x, 0) == 0` is a starts-with test, so wording after the given start may vary.
    EXPECT_EQ(chunk.error().message().rfind(row.message_start, 0), 0u) << row.text << " -> " << chunk.error().message();
  }
}

}  // namespace
}  // namespace corvane::llm::cloud
