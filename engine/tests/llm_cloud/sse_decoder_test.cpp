/*
 * Feeds server-sent event text to SseChunkDecoder and compares the chunks that come out. The
 * decoder holds back an unfinished line between calls to feed(), so results depend on line breaks
 * and not on how the bytes were split. `[DONE]` or a finish reason ends the stream, and later
 * input to the same decoder yields nothing.
 */
#include "llm/cloud/sse_decoder.h"

#include <gtest/gtest.h>

namespace corvane::llm::cloud {
namespace {

CloudStreamChunk data(std::string content) { return {.content = std::move(content)}; }
CloudStreamChunk finish(std::string content, std::string reason) {
  return {.content = std::move(content), .done = true, .done_reason = std::move(reason)};
}
// `[DONE]` carries no reason of its own, so the closing chunk reports `stop`.
const CloudStreamChunk kDone{.content = "", .done = true, .done_reason = "stop"};

// The content is pasted in unescaped: a quote, backslash or line break in it would spoil the JSON
// or the line. The result has no line break, so callers add the one that completes the event.
std::string event(const std::string& content) {
  return R"(data: {"choices":[{"delta":{"content":")" + content + R"("}}]})";
}

// Takes the decoder by reference so that a caller can go on using its state afterwards.
std::vector<CloudStreamChunk> decode_all(const std::vector<std::string>& pieces, SseChunkDecoder& decoder) {
  std::vector<CloudStreamChunk> out;
  for (const auto& piece : pieces) {
    for (auto& chunk : decoder.feed(piece)) out.push_back(std::move(chunk));
  }
  return out;
}

std::vector<CloudStreamChunk> decode_all(const std::vector<std::string>& pieces) {
  SseChunkDecoder decoder;
  return decode_all(pieces, decoder);
}

TEST(SseChunkDecoder, DecodesEventsLineByLine) {
  struct Row {
    const char* what;
    std::string body;
    std::vector<CloudStreamChunk> chunks;
  };
  // An event without text still yields an empty chunk, whereas a payload that cannot be read
  // yields none and the stream goes on. A finish reason closes the stream in the same chunk as its
  // text, so the `[DONE]` after it adds no second end. Only the first choice counts: the `stop` of
  // the second one does not finish the stream. In the repeated prefix row, `substr(6)` drops the
  // six characters of `data: `.
  const Row rows[] = {
      {"LF", event("a") + "\n\n" + event("b") + "\n\ndata: [DONE]\n\n", {data("a"), data("b"), kDone}},
      {"CR LF", event("a") + "\r\n\r\n" + "data:[DONE]\r\n", {data("a"), kDone}},
      {"role-only first event",
       R"(data: {"choices":[{"delta":{"role":"assistant","content":""},"finish_reason":null}]})" "\n",
       {data("")}},
      {"empty choices", "data: {\"choices\":[]}\n", {data("")}},
      {"no delta", "data: {\"choices\":[{\"index\":0}]}\n", {data("")}},
      {"null content", "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n", {data("")}},
      {"capitalised field, event and comment lines ignored",
       "DATA: {\"choices\":[]}\nevent: message\n: keep-alive\nid: 7\nretry: 10\n" + event("x") + "\n",
       {data("x")}},
      {"repeated data prefix", "data:data: " + event("y").substr(6) + "\n", {data("y")}},
      {"unparsable payloads skipped",
       event("a") + "\ndata: {not json\ndata: {\"object\":\"x\"}\ndata: {\"choices\":{}}\n" + event("b") + "\n",
       {data("a"), data("b")}},
      {"trailing text after the value", event("a") + " x\n", {}},
      {"finish reason ends the stream",
       std::string(R"(data: {"choices":[{"delta":{"content":"end"},"finish_reason":"length"}]})" "\n") +
           "data: {\"choices\":[],\"usage\":{}}\ndata: [DONE]\n",
       {finish("end", "length")}},
      {"second choice and role ignored",
       R"(data: {"choices":[{"delta":{"role":"tool","content":"1"}},{"delta":{"content":"2"},"finish_reason":"stop"}]})" "\n",
       {data("1")}},
      {"null delta", "data: {\"choices\":[{\"delta\":null}]}\n", {}},
      {"last line without a line break is lost", event("a") + "\n" + event("lost"), {data("a")}},
      {"invalid UTF-8 line counts as empty", "data: \xFF\n" + event("ok") + "\n", {data("ok")}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_all({row.body}), row.chunks) << row.what;
  }
}

TEST(SseChunkDecoder, PiecesMaySplitAnywhere) {
  // "é" and "🙂" are multi-byte: every split point, including inside them, must decode alike.
  const std::string body = event("caf\xC3\xA9") + "\r\n\r\n" + event("\xF0\x9F\x99\x82") + "\n\ndata: [DONE]\n";
  const std::vector<CloudStreamChunk> expected = {data("caf\xC3\xA9"), data("\xF0\x9F\x99\x82"), kDone};
  // Both ends are included, so an empty first piece and an empty last piece are covered as well.
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    EXPECT_EQ(decode_all({body.substr(0, cut), body.substr(cut)}), expected) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  // One byte per call puts a boundary everywhere at once, including between CR and LF.
  for (char c : body) bytes.emplace_back(1, c);
  EXPECT_EQ(decode_all(bytes), expected);
}

TEST(SseChunkDecoder, NothingIsReadAfterTheEnd) {
  SseChunkDecoder decoder;
  // The late event arrives in the same piece as `[DONE]`, so the rest of the buffer must be
  // dropped too.
  EXPECT_EQ(decode_all({"data: [DONE]\n" + event("late") + "\n"}, decoder), std::vector<CloudStreamChunk>{kDone});
  EXPECT_TRUE(decoder.finished());
  // A separate call after the end also returns nothing, even for a complete and valid event.
  EXPECT_TRUE(decoder.feed(event("later") + "\n").empty());
}

}  // namespace
}  // namespace corvane::llm::cloud
