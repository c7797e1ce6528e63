#pragma once
// Fetching the configuration that the account has published: one GET of "/v1/config",
// optionally sealed for the engine (on the session's channel or with a key pair made for the
// one request), every answer turned into the typed configuration with its entity tag or a
// `ConfigFetchError`, and the paged listings that the document may hand over for its
// `agents` and `schedulers` followed to the end.
//
// Nothing is kept between calls; caching belongs to the resolver. Settings are read afresh on
// every call. Each call builds its own HTTP client and may run on any thread; the only shared
// state touched is the session's transmit context (its configuration key) and, for a revoked
// session, the stored session itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/api_endpoint.h"
#include "account/auth_error.h"
#include "published_config/config_document.h"
#include "core/url_encoding.h"
#include "core/json.h"
#include "net/http_client.h"

namespace corvane::published_config {

class ConfigFetchError {
 public:
  enum class Kind { NotSignedIn, Unreachable, Http, Decode, NotModified, NoPublishedConfig };

  static ConfigFetchError not_signed_in() { return {Kind::NotSignedIn, 0, {}}; }
  static ConfigFetchError unreachable(std::string text) { return {Kind::Unreachable, 0, std::move(text)}; }
  static ConfigFetchError http(std::uint16_t status, std::string body) { return {Kind::Http, status, std::move(body)}; }
  static ConfigFetchError decode(std::string text) { return {Kind::Decode, 0, std::move(text)}; }
  static ConfigFetchError not_modified() { return {Kind::NotModified, 0, {}}; }
  static ConfigFetchError no_published_config() { return {Kind::NoPublishedConfig, 0, {}}; }

  Kind kind() const { return kind_; }
  std::uint16_t status() const { return status_; }
  // The transport text of Unreachable, the body of Http, the reader's text of Decode.
  const std::string& text() const { return text_; }
  // The text shown to users (`fmt_config_fetch_error`).
  std::string display() const;

  bool operator==(const ConfigFetchError&) const = default;

 private:
  ConfigFetchError(Kind kind, std::uint16_t status, std::string text)
      : kind_(kind), status_(status), text_(std::move(text)) {}
  Kind kind_;
  std::uint16_t status_;
  std::string text_;
};

std::string fmt_config_fetch_error(const ConfigFetchError& error);

template <typename T>
using ConfigFetchResult = tl::expected<T, ConfigFetchError>;

// Listing pages followed for one member at most; a longer listing, or a cursor handed out
// twice, ends the listing with what was collected (and a warning), so a misbehaving API
// cannot keep the engine paging forever.
inline constexpr std::size_t kMaxListingPages = 500;
inline constexpr std::size_t kListingPageSize = 200;

// The configuration and the response's entity tag ("" when none).
ConfigFetchResult<std::pair<ResolvedConfig, std::string>> fetch_published_config(
    const std::optional<std::string>& config_id, const std::optional<std::string>& version,
    const std::optional<std::string>& etag, std::stop_token stop = {});

// One configuration document by id, as the API serves it to an engine holding an account key:
// a GET of `build_config_url` (no version parameter when `version` is empty) with
// "Authorization: Bearer {token}", sealed like every API request. The body text on 2xx;
// "no config id" / "no engine auth token — …" before sending; "the backend rejected the
// engine's token for the config" for 401 and 403; "config '{id}' (version '{version}') not
// found" for 404; Network "config fetch failed (HTTP {status})" for any other status; the
// sender's own error for a transport failure.
account::AuthResult<std::string> fetch_config_document(std::string_view api_base, std::string_view token,
                                                       std::string_view config_id, std::string_view version,
                                                       std::stop_token stop = {});

// The configuration API's base URL; its rule lives with the API endpoint.
using account::config_api_base;
std::string build_config_url(std::string_view base, const std::optional<std::string>& config_id,
                             const std::optional<std::string>& version);
// Always in production; elsewhere off only for `CORVANE_SEAL_CONFIG` exactly "false" or "0".
bool seal_config_enabled();
// The ETag header trimmed, or "" when absent or not visible ASCII and tabs.
std::string response_etag(const std::vector<net::HttpHeader>& headers);
ConfigFetchError map_config_status_error(std::uint16_t status, std::string_view body);
// For a 401 whose body reports a revoked session: signs the engine out and gives the message.
std::optional<std::string> session_revoked_message(std::uint16_t status, std::string_view body);
// Opens a `Wrapper` body with the request's secret key. When `trusted_sender` is given, the
// envelope must come from that key.
ConfigFetchResult<std::string> open_sealed_config_body(std::string_view body, std::string_view secret_key,
                                                       std::optional<std::string_view> trusted_sender = std::nullopt);

struct ListingPage {
  std::vector<json::Value> items;
  std::optional<std::string> cursor;
};
std::optional<ListingPage> parse_listing_page(const json::Value& value);

// The body as text: valid UTF-8 kept, every malformed sequence replaced by U+FFFD.
std::string decode_body_text(std::string_view bytes);

}  // namespace corvane::published_config
