#pragma once
// The wire side of the OpenAI-compatible cloud client: where requests go, which headers and
// body they carry, how a failed reply is worded and which fields of a reply are read. Pure
// functions of their arguments; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/cloud/cloud_vendor.h"
#include "core/json.h"
#include "llm/client.h"
#include "llm/egress/egress_request.h"

namespace corvane::llm::cloud {


// What one cloud catalog entry fixes for its client. `api_key` is a secret: it goes into the
// authentication header and nowhere else (no log, no error text).
struct CloudClientSettings {
  std::string api_key;      // sent exactly as stored
  std::string base_url;     // as stored; may be empty
  std::string auth_header;  // empty: "Authorization: Bearer {key}"
  CloudVendor vendor = CloudVendor::Custom;
};

// The vendor's default API base, such as "https://api.openai.com/v1"; empty for Custom.
std::string_view cloud_vendor_api_base(CloudVendor vendor);

// "{base}/{path}": the base URL without its trailing "/" characters when it is not blank,
// else the vendor's default base (empty for Custom, giving "/{path}").
std::string cloud_endpoint_url(const CloudClientSettings& settings, std::string_view path);

// The authentication header first (the configured name, trimmed, with the raw key; or
// "Authorization" with "Bearer {key}"), then "Content-Type: application/json" for a request
// with a body or "Accept: application/json" for one without.
std::vector<egress::EgressHeader> cloud_request_headers(const CloudClientSettings& settings, bool has_body);

// The chat-completions body: "messages", "model", "stream", and "response_format"
// {"type":"json_object"} only when `json_mode`. Nothing else (no temperature, no limits).
json::Value cloud_chat_body(std::string_view model, Messages messages, const std::optional<std::string>& system,
                            bool stream, bool json_mode);

// The API base of the vendor whose website `base_url` names (host compared exactly), if any.
std::optional<std::string_view> vendor_api_base_for_website(std::string_view base_url);

// The message of a reply whose status is outside 200..299: a "Fix Base URL" hint when the
// base URL is a vendor's website, a "looks like a website" hint for an HTML body, otherwise
// "Cloud {label} returned {status}: {first 160 characters of the body}".
std::string cloud_http_error_text(std::string_view label, std::uint16_t status, std::string_view body,
                                  const CloudClientSettings& settings);

// "choices"[0]."message"."content" when it is a string; the empty text for any other shape.
std::string cloud_chat_reply_content(const json::Value& reply);

// One listing per element of "data" that is an object with a string "id"; others skipped.
std::vector<ModelListing> cloud_model_listings(const json::Value& reply);

}  // namespace corvane::llm::cloud
