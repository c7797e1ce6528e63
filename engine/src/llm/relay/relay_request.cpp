/*
 * Turns a planning call into the relay's JSON body and a model name into a slug fit for a URL
 * path. Building and serializing are separate steps, so the token estimate is fixed before any
 * JSON is written.
 */
#include "llm/relay/relay_request.h"

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::llm::relay {

RelayRequest build_relay_request(std::string_view model, Messages messages, const std::optional<std::string>& system,
                                 bool stream) {
  RelayRequest request;
  request.model = std::string(model);
  request.stream = stream;
  if (system && !trim_unicode(*system).empty()) request.messages.push_back({"system", *system});
  for (const auto& message : messages) request.messages.push_back({message.role, message.content});
  // Runs after the system text is added, so that counts too. Rounding is per message: two messages
  // of 7 characters give 1 + 1 = 2, not 14 / 4 = 3.
  for (const auto& message : request.messages) request.est_input_tokens += count_chars(message.content) / 4;
  return request;
}

std::string serialize_relay_request(const RelayRequest& request) {
  json::Ordered body = json::Ordered::object();
  body["prompt"] = request.prompt;
  json::Ordered messages = json::Ordered::array();
  for (const auto& message : request.messages) {
    json::Ordered item = json::Ordered::object();
    item["role"] = message.role;
    item["content"] = message.content;
    messages.push_back(std::move(item));
  }
  body["messages"] = std::move(messages);
  body["maxTokens"] = request.max_tokens;
  body["estInputTokens"] = request.est_input_tokens;
  body["model"] = request.model;
  body["stream"] = request.stream;
  return json::to_compact(body);
}

std::string relay_route_slug(std::string_view name) {
  std::string slug;
  for (char c : to_lower_ascii(trim_unicode(name))) {
    // Other bytes are dropped, not replaced: "Qwen 2.5-Coder" becomes "qwen25-coder".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') slug.push_back(c);
  }
  return slug.empty() ? "planner" : slug;
}

}  // namespace corvane::llm::relay
