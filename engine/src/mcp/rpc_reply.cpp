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
  std::optional<json::Value> candidate;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = trim_start(body.substr(0, end));  // a trailing "\r" is trimmed below
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    if (!line.starts_with("data:")) continue;
    const std::string_view payload = trim(line.substr(5));
    if (payload.empty() || payload == "[DONE]") continue;
    auto message = json::parse(payload);
    if (!message || !message->is_object() || message->contains("method")) continue;
    if (!message->contains("result") && !message->contains("error") && !message->contains("jsonrpc")) continue;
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

Result<json::Value> parse_rpc_reply(std::string_view content_type, std::string_view body,
                                    std::optional<std::uint64_t> request_id) {
  if (content_type.find("text/event-stream") != std::string_view::npos) return parse_event_stream(body, request_id);
  if (trim_start(body).starts_with("{") || body.find("data:") == std::string_view::npos) {
    auto parsed = json::parse(body);
    if (!parsed) return fail(EngineError::serialization(fmt::format("mcp http json: {}", parsed.error().message())));
    return parsed;
  }
  return parse_event_stream(body, request_id);
}

}  // namespace corvane::mcp
