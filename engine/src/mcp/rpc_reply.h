#pragma once
// Picking the JSON-RPC reply out of an HTTP response body: one JSON document, or a stream of
// server-sent events whose "data:" lines carry JSON-RPC messages. Pure; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::mcp {

// An event stream when the content type names "text/event-stream", or when the body does not
// begin with "{" yet holds "data:"; otherwise one JSON document ("mcp http json: {parser's
// message}", Serialization, when it does not parse).
//
// In an event stream each "data:" line is one message (events span no lines; "[DONE]", empty
// and unparsable payloads are skipped). Only objects with "result", "error" or "jsonrpc" count,
// never one carrying "method" (the server's notifications and requests). The message whose "id"
// equals `request_id` is the reply; without one, the last message that counts; without any,
// "mcp sse: no JSON-RPC data frame" (Serialization).
Result<json::Value> parse_rpc_reply(std::string_view content_type, std::string_view body,
                                    std::optional<std::uint64_t> request_id = std::nullopt);

// One "data:" line of an event stream, trimmed, with the name its event's "event:" line gave
// ("" for none; a blank line ends the event). Empty payloads and "[DONE]" are not data.
struct SseData {
  std::string event;
  std::string payload;

  bool operator==(const SseData&) const = default;
};

// Reads an event stream fed in pieces of any size (a line may be split anywhere): the "data:"
// lines each piece completes, in order. One reader per stream; not shared between threads.
class SseDataReader {
 public:
  std::vector<SseData> feed(std::string_view piece);
  // The last line when the stream ended without a line feed.
  std::vector<SseData> finish();

 private:
  void take_line(std::string_view line, std::vector<SseData>& out);

  std::string buffer_;
  std::string event_;
};

// A payload as a JSON-RPC message: an object with "result", "error" or "jsonrpc" (a server's
// requests and notifications included); none for anything else.
std::optional<json::Value> rpc_message(std::string_view payload);

}  // namespace corvane::mcp
