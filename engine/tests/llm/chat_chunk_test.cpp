#include "llm/chat_chunk.h"

#include <gtest/gtest.h>

namespace corvane::llm {
namespace {

struct ChunkCase {
  const char* text;
  OllamaChatChunk expected;
};

TEST(OllamaChatChunkRead, ReadsWhatIsThereAndDefaultsTheRest) {
  const ChunkCase cases[] = {
      {R"({"model":"m","message":{"role":"assistant","content":"Hi"},"done":false})",
       {"m", OllamaMessage{"assistant", "Hi"}, false, std::nullopt}},
      {R"({"done":true})", {"", std::nullopt, true, std::nullopt}},
      {R"({"model":"m","message":null,"done":true,"done_reason":"stop"})", {"m", std::nullopt, true, "stop"}},
      {R"({"done_reason":null})", {}},
      {R"({"error":{"nested":[1,2]}})", {}},
      {R"({"message":{"role":"user","content":"x","images":["a"]},"eval_count":7}  )" "\r\n\t",
       {"", OllamaMessage{"user", "x"}, false, std::nullopt}},
  };
  for (const auto& row : cases) {
    auto chunk = parse_ollama_chat_chunk(row.text);
    ASSERT_TRUE(chunk) << row.text << ": " << chunk.error().message();
    EXPECT_EQ(*chunk, row.expected) << row.text;
    auto from_value = ollama_chat_chunk_from_value(*json::parse(row.text));
    ASSERT_TRUE(from_value) << row.text;
    EXPECT_EQ(*from_value, row.expected) << row.text;
  }
}

TEST(OllamaChatChunkRead, RefusesBadShapes) {
  struct Bad {
    const char* text;
    const char* message_start;
  };
  const Bad cases[] = {
      {R"({"message":{"content":"x"}})", "missing field `role`"},
      {R"({"message":{"role":"assistant"}})", "missing field `content`"},
      {R"({"done":true,"done":false})", "duplicate field `done`"},
      {R"({"message":{"role":"a","role":"b","content":""}})", "duplicate field `role`"},
      {R"({"done":"yes"})", "invalid type"},
      {R"({"model":5})", "invalid type"},
      {R"({"message":"hi"})", "invalid type"},
      {R"({"done_reason":1})", "invalid type"},
      {R"([])", "invalid type"},
      {R"({"done":true} x)", "trailing characters"},
  };
  for (const auto& row : cases) {
    auto chunk = parse_ollama_chat_chunk(row.text);
    ASSERT_FALSE(chunk) << row.text;
    EXPECT_EQ(chunk.error().message().rfind(row.message_start, 0), 0u) << row.text << " -> " << chunk.error().message();
  }
}

TEST(OllamaChatChunkWrite, WritesAllFourKeysAndReadsBackUnchanged) {
  OllamaChatChunk bare{"m", std::nullopt, false, std::nullopt};
  EXPECT_EQ(ollama_chat_chunk_json(bare), R"({"model":"m","message":null,"done":false,"done_reason":null})");

  const OllamaChatChunk chunks[] = {bare, assistant_chunk("m", "Hé \"q\""), final_chunk("m", "length")};
  for (const auto& chunk : chunks) {
    auto back = parse_ollama_chat_chunk(ollama_chat_chunk_json(chunk));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, chunk);
  }
  EXPECT_EQ(ollama_chat_chunk_json(final_chunk("m", "stop")),
            R"({"model":"m","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop"})");
}

}  // namespace
}  // namespace corvane::llm
