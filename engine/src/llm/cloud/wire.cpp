/*
 * Builds the pieces of a cloud request and reads the pieces of its reply, without sending anything
 * itself. The URL, headers and JSON body all derive from the same `CloudClientSettings` and call
 * arguments, and no state is kept between calls. A configured base URL takes precedence over the
 * vendor's default base. When a call fails, that same base URL is compared with a table of vendor
 * websites, so the error text can tell a mistyped address from a real API error. The reply readers
 * check each JSON level before stepping into it, and answer an unexpected shape with an empty
 * result.
 */
#include "llm/cloud/wire.h"

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "llm/cloud/encode.h"

namespace corvane::llm::cloud {

namespace {

// None of these bases ends in "/", because `cloud_endpoint_url` puts one between base and path and
// strips only configured URLs.
constexpr std::string_view kOpenAiBase = "https://api.openai.com/v1";
constexpr std::string_view kAnthropicBase = "https://api.anthropic.com/v1";
constexpr std::string_view kGoogleBase = "https://generativelanguage.googleapis.com/v1beta/openai";
constexpr std::string_view kGroqBase = "https://api.groq.com/openai/v1";
constexpr std::string_view kMistralBase = "https://api.mistral.ai/v1";
constexpr std::string_view kTogetherBase = "https://api.together.xyz/v1";
// DeepSeek has no vendor value of its own (it is reached as Custom); only the website check
// and the "looks like a website" hint know its base.
constexpr std::string_view kDeepSeekBase = "https://api.deepseek.com/v1";

struct WebsiteHost {
  std::string_view host;
  std::string_view api_base;
};

constexpr WebsiteHost kWebsiteHosts[] = {
    {"anthropic.com", kAnthropicBase}, {"www.anthropic.com", kAnthropicBase}, {"claude.ai", kAnthropicBase},
    {"openai.com", kOpenAiBase},       {"www.openai.com", kOpenAiBase},       {"chat.openai.com", kOpenAiBase},
    {"mistral.ai", kMistralBase},      {"www.mistral.ai", kMistralBase},
    {"together.ai", kTogetherBase},    {"www.together.ai", kTogetherBase},    {"together.xyz", kTogetherBase},
    {"deepseek.com", kDeepSeekBase},   {"www.deepseek.com", kDeepSeekBase},
    {"groq.com", kGroqBase},           {"www.groq.com", kGroqBase},
};

// The host part of a configured base URL: trimmed, every leading "https://" and then every
// leading "http://" removed, cut at the first "/".
std::string_view base_url_host(std::string_view base_url) {
  std::string_view rest = trim_unicode(base_url);
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  while (rest.starts_with("http://")) rest.remove_prefix(7);
  return rest.substr(0, rest.find('/'));
}

bool looks_like_html(std::string_view body) {
  // Nine characters is the length of "<!doctype", the longer of the two prefixes, so a large body
  // is not lowercased whole. A shorter body is simply taken as it is.
  const std::string head = to_lower_ascii(trim_unicode(body).substr(0, 9));
  return head.starts_with("<!doctype") || head.starts_with("<html");
}

}  // namespace

std::string_view cloud_vendor_api_base(CloudVendor vendor) {
  switch (vendor) {
    case CloudVendor::Openai: return kOpenAiBase;
    case CloudVendor::Anthropic: return kAnthropicBase;
    case CloudVendor::Google: return kGoogleBase;
    case CloudVendor::Groq: return kGroqBase;
    case CloudVendor::Mistral: return kMistralBase;
    case CloudVendor::Together: return kTogetherBase;
    case CloudVendor::Custom: return {};
  }
  // Reached only by a value outside the enumerators; it gets the same empty base as Custom.
  return {};
}

std::string cloud_endpoint_url(const CloudClientSettings& settings, std::string_view path) {
  std::string_view base;
  if (!trim_unicode(settings.base_url).empty()) {
    base = settings.base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
  } else {
    base = cloud_vendor_api_base(settings.vendor);
  }
  return fmt::format("{}/{}", base, path);
}

std::vector<egress::EgressHeader> cloud_request_headers(const CloudClientSettings& settings, bool has_body) {
  std::vector<egress::EgressHeader> headers;
  const std::string_view custom = trim_unicode(settings.auth_header);
  // A header name made only of whitespace counts as unset and falls back to the Bearer form.
  if (!custom.empty()) {
    headers.push_back({std::string(custom), settings.api_key});
  } else {
    headers.push_back({"Authorization", "Bearer " + settings.api_key});
  }
  if (has_body) {
    headers.push_back({"Content-Type", "application/json"});
  } else {
    headers.push_back({"Accept", "application/json"});
  }
  return headers;
}

json::Value cloud_chat_body(std::string_view model, Messages messages, const std::optional<std::string>& system,
                            bool stream, bool json_mode) {
  json::Value body = json::Value::object();
  body["messages"] = encode_cloud_messages(messages, system);
  body["model"] = std::string(model);
  body["stream"] = stream;
  // The inner braces form one key and value pair, so this builds an object. Without `json_mode`
  // the key is absent, not null.
  if (json_mode) body["response_format"] = {{"type", "json_object"}};
  return body;
}

std::optional<std::string_view> vendor_api_base_for_website(std::string_view base_url) {
  const std::string_view host = base_url_host(base_url);
  if (host.empty()) return std::nullopt;
  for (const WebsiteHost& entry : kWebsiteHosts) {
    // The returned view refers to a string literal, so it stays valid after `base_url` is gone.
    if (entry.host == host) return entry.api_base;
  }
  return std::nullopt;
}

std::string cloud_http_error_text(std::string_view label, std::uint16_t status, std::string_view body,
                                  const CloudClientSettings& settings) {
  const std::string_view host = base_url_host(settings.base_url);
  // This test comes before the HTML one because a vendor's website may well answer with HTML, and
  // only this branch can name the exact base to use instead.
  if (auto api_base = vendor_api_base_for_website(settings.base_url)) {
    return fmt::format(
        "Cloud {} returned {}: the Base URL ({}) is the provider's website, not its API. Click the 'Fix Base URL' "
        "button (or change it to {} manually) and retest.",
        label, status, host, *api_base);
  }
  if (looks_like_html(body)) {
    // The host is empty when no base URL is configured and the vendor's default was used, hence
    // the substitute wording.
    return fmt::format(
        "Cloud {} returned {} and the response looks like a website, not an API. The Base URL ({}) probably points "
        "at the provider's marketing site \u2014 try the actual API host (e.g. {}, {}).",
        label, status, host.empty() ? std::string_view("the configured host") : host, kDeepSeekBase, kOpenAiBase);
  }
  return fmt::format("Cloud {} returned {}: {}", label, status, take_chars(body, 160));
}

std::string cloud_chat_reply_content(const json::Value& reply) {
  if (!reply.is_object()) return {};
  const auto choices = reply.find("choices");
  // The emptiness test must precede `front()`, which is undefined on an empty array.
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return {};
  const json::Value& first = choices->front();
  if (!first.is_object()) return {};
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return {};
  const auto content = message->find("content");
  // A null content, for instance, yields the empty text, so a caller cannot tell a malformed reply
  // from an empty answer.
  if (content == message->end() || !content->is_string()) return {};
  return content->get<std::string>();
}

std::vector<ModelListing> cloud_model_listings(const json::Value& reply) {
  std::vector<ModelListing> listings;
  if (!reply.is_object()) return listings;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array()) return listings;
  // Listings keep the reply's order, and repeated ids are not merged. One malformed element does
  // not discard the rest.
  for (const json::Value& element : *data) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id != element.end() && id->is_string()) listings.push_back(ModelListing{.name = id->get<std::string>()});
  }
  return listings;
}

}  // namespace corvane::llm::cloud
