#pragma once
// The cloud client's requests that come back whole: the one-shot (and JSON-mode) chat
// completion and the model list, plus `send_cloud_request`, which every cloud request (the
// streamed one too) goes out through: the model egress transport, never a connection of
// its own. Blocking; `stop` cancels the exchange. Safe from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "llm/client.h"
#include "llm/cloud/wire.h"
#include "llm/egress/egress_request.h"

namespace corvane::llm::cloud {

// Serialises `body` (compact JSON), adds the headers and sends the request with no deadline
// of its own. The transport's error comes back unchanged.
Result<egress::EgressResponse> send_cloud_request(const CloudClientSettings& settings, std::string_view method,
                                                  std::string url, const std::optional<json::Value>& body,
                                                  bool stream, std::stop_token stop);

// The reply text of a one-shot chat; "response_format" json_object when `json_mode`. Empty
// when the reply has no string content. AI errors: "Cloud API key is empty.", the texts of
// `cloud_http_error_text` (label "chat"), "Cloud chat parse: {}", and "Cloud chat: unexpected
// streaming response to a non-streamed request".
Result<std::string> cloud_complete(const CloudClientSettings& settings, std::string_view model, Messages messages,
                                   const std::optional<std::string>& system, bool json_mode, std::stop_token stop);

// The vendor's models. Errors as above with the label "list-models".
Result<std::vector<ModelListing>> cloud_list_models(const CloudClientSettings& settings, std::stop_token stop);

}  // namespace corvane::llm::cloud
