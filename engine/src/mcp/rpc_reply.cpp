/*
 * Turns an HTTP response body into one JSON-RPC reply, choosing between a plain JSON parse and an
 * event stream. For a stream, the reader cuts the body into data payloads, each payload is checked
 * for the shape of a message, and the one answering the request is picked. The reader keeps an
 * unfinished line and the current event name between calls, so pieces must be fed in order and
 * finished once at the end.
 */
#include "mcp/rpc_reply.h"

#include <fmt/format.h>

namespace corvane::mcp {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

Result<json::Value> parse_event_stream(std::string_view body, std::optional<std::uint64_t> request_id) {
  SseDataReader reader;
  std::vector<SseData> lines = reader.feed(body);
  for (SseData& last : reader.finish()) lines.push_back(std::move(last));
  std::optional<json::Value> candidate;
  for (const SseData& line : lines) {
    auto message = rpc_message(line.payload);
    if (!message || message->contains("method")) continue;
    // A matching id returns at once. With request 7 and messages of ids 3, 7 and 9, the reply is
    // 7; if 7 were absent, 9 would be returned as the last candidate.
    if (request_id) {
      auto id = message->find("id");
      if (id != message->end() && *id == json::Value(*request_id)) return std::move(*message);
    }
    candidate = std::move(*message);
  }
  if (!candidate) return fail(EngineError::serialization("mcp sse: no JSON-RPC data frame"));
  return std::move(*candidate);
}

}  // namespace

std::vector<SseData> SseDataReader::feed(std::string_view piece) {
  buffer_.append(piece);
  std::vector<SseData> out;
  std::size_t start = 0;
  for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
    take_line(std::string_view(buffer_).substr(start, end - start), out);
  }
  // Erased only after the loop, since each line is a view into the buffer. The unfinished tail
  // stays: "data: {" waits here until a later piece brings its line feed.
  buffer_.erase(0, start);
  return out;
}

std::vector<SseData> SseDataReader::finish() {
  std::vector<SseData> out;
  if (!buffer_.empty()) take_line(buffer_, out);
  buffer_.clear();
  return out;
}

void SseDataReader::take_line(std::string_view line, std::vector<SseData>& out) {
  line = trim_start(line);  // a trailing "\r" is trimmed with the payload
  // A lone "\r" is empty after trimming, so CRLF streams end their events here too.
  if (line.empty()) {
    event_.clear();
    return;
  }
  if (line.starts_with("event:")) {
    event_ = std::string(trim(line.substr(6)));
    return;
  }
  if (!line.starts_with("data:")) return;
  const std::string_view payload = trim(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return;
  out.push_back({event_, std::string(payload)});
}

std::optional<json::Value> rpc_message(std::string_view payload) {
  auto message = json::parse(payload);
  if (!message || !message->is_object()) return std::nullopt;
  // "jsonrpc" alone is enough, which lets server requests through; the stream parser drops them by
  // their "method".
  if (!message->contains("result") && !message->contains("error") && !message->contains("jsonrpc")) return std::nullopt;
  return std::move(*message);
}

Result<json::Value> parse_rpc_reply(std::string_view content_type, std::string_view body,
                                    std::optional<std::uint64_t> request_id) {
  if (content_type.find("text/event-stream") != std::string_view::npos) return parse_event_stream(body, request_id);
  // The leading brace is tested first, so a JSON document with "data:" inside a string is not
  // taken for a stream.
  if (trim_start(body).starts_with("{") || body.find("data:") == std::string_view::npos) {
    auto parsed = json::parse(body);
    if (!parsed) return fail(EngineError::serialization(fmt::format("mcp http json: {}", parsed.error().message())));
    return parsed;
  }
  return parse_event_stream(body, request_id);
}

}  // namespace corvane::mcp
