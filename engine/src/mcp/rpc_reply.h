#pragma once
// Picking the JSON-RPC reply out of an HTTP response body: one JSON document, or a stream of
// server-sent events whose "data:" lines carry JSON-RPC messages. Pure; safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace corvane::mcp
