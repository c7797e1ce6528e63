#pragma once
// The request body of the hosted planner relay and the route slug that names a relay client
// and forms its URL path ("{base}/v1/{slug}/complete"). Pure functions over plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/client.h"

namespace corvane::llm::relay {

struct RelayMessage {
  std::string role;
  std::string content;

  bool operator==(const RelayMessage&) const = default;
};

struct RelayRequest {
  std::string prompt;  // always empty
  std::vector<RelayMessage> messages;
  std::uint64_t max_tokens = 4096;
  std::uint64_t est_input_tokens = 0;
  std::string model;
  bool stream = false;

  bool operator==(const RelayRequest&) const = default;
};

// The system text first when it is not blank (untrimmed), then every message's role and
// content, nothing left out and no attachments. The estimate adds, per element, its
// content's character count divided by 4 (rounded down).
RelayRequest build_relay_request(std::string_view model, Messages messages, const std::optional<std::string>& system,
                                 bool stream);

// Compact JSON, keys in the order "prompt", "messages", "maxTokens", "estInputTokens",
// "model", "stream"; each message "role" then "content".
std::string serialize_relay_request(const RelayRequest& request);

// Trimmed, ASCII lower-cased, only a-z, 0-9 and "-" kept; "planner" when nothing is left.
std::string relay_route_slug(std::string_view name);

}  // namespace corvane::llm::relay
