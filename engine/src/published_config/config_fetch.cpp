#include "published_config/config_fetch.h"

#include <fmt/format.h>

#include <set>

#include "account/sealed_request.h"
#include "account/session_store.h"
#include "account/api_endpoint.h"
#include "secrets/session_scope.h"
#include "core/base64.h"
#include "core/digest.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "crypto/seal.h"

namespace corvane::published_config {
namespace {

constexpr std::string_view kConfigFetchLog = "corvane_engine::cli::config_resolver::config_fetch";
constexpr size_t kErrorBodyChars = 300;

bool is_visible_ascii_or_tab(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// A header's value when present and made of visible ASCII and tabs only.
std::optional<std::string> visible_header(const std::vector<net::HttpHeader>& headers, std::string_view name) {
  auto value = net::find_header(headers, name);
  if (!value || !is_visible_ascii_or_tab(*value)) return std::nullopt;
  return value;
}

std::string strip_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

bool is_channel_usable(const secrets::TransmitContext& context) {
  if (context.channel.empty()) return false;
  auto key = base64_decode(context.peer_public);
  return key && key->size() == 32;
}

net::HttpRequest json_get(std::string url, const net::HttpHeader& auth) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers.push_back(auth);
  request.headers.push_back({"Accept", "application/json"});
  return request;
}

// Collects the remaining pages of one listing into `member`.
ConfigFetchResult<void> follow_listing(json::Value& member, std::string_view listing, std::stop_token stop) {
  auto page = parse_listing_page(member);
  if (!page) return {};
  std::vector<json::Value> items = std::move(page->items);
  std::optional<std::string> cursor = std::move(page->cursor);
  std::set<std::string, std::less<>> seen_cursors;
  size_t pages = 1;
  const std::string base = strip_trailing_slashes(config_api_base());
  net::HttpClient client;
  while (cursor) {
    if (!seen_cursors.insert(*cursor).second) {
      log_warn(kConfigFetchLog, fmt::format("the {} listing handed out a cursor twice; keeping the {} items so far", listing,
                                       items.size()));
      break;
    }
    if (pages >= kMaxListingPages) {
      log_warn(kConfigFetchLog, fmt::format("the {} listing ran past {} pages; keeping the {} items so far", listing,
                                       kMaxListingPages, items.size()));
      break;
    }
    auto auth = account::resolve_auth_header();
    if (!auth) return tl::unexpected(ConfigFetchError::not_signed_in());
    auto url = fmt::format("{}/v1/{}?cursor={}&limit={}", base, listing, url_encode_component(*cursor),
                           kListingPageSize);
    auto response = client.send(json_get(std::move(url), *auth), stop);
    if (!response) return tl::unexpected(ConfigFetchError::unreachable(response.error().message()));
    ++pages;
    std::string body = decode_body_text(response->body);
    if (response->status < 200 || response->status > 299) {
      return tl::unexpected(map_config_status_error(static_cast<std::uint16_t>(response->status), body));
    }
    auto parsed = json::parse(body);
    if (!parsed) return tl::unexpected(ConfigFetchError::decode(parsed.error().message()));
    auto next = parse_listing_page(*parsed);
    if (!next) break;
    for (auto& item : next->items) items.push_back(std::move(item));
    cursor = std::move(next->cursor);
  }
  member = json::Value::array();
  for (auto& item : items) member.push_back(std::move(item));
  return {};
}

}  // namespace

std::string ConfigFetchError::display() const {
  switch (kind_) {
    case Kind::NotSignedIn:
      return "not signed in (run `corvane login` or set CORVANE_KEY)";
    case Kind::Unreachable:
      return fmt::format("config API unreachable: {}", text_);
    case Kind::Http:
      if (status_ == 401) {
        if (text_.starts_with("Signed out:")) return text_;
        return "session signed out — you may have signed in on another machine. Run `corvane login` to continue here";
      }
      return fmt::format("config API returned HTTP {}: {}", status_, text_);
    case Kind::Decode:
      return fmt::format("could not decode config: {}", text_);
    case Kind::NotModified:
      return "config not modified (cached copy is current)";
    case Kind::NoPublishedConfig:
      return "No configuration published, please create and publish a configuration to start accessing the engine.";
  }
  return {};
}

std::string fmt_config_fetch_error(const ConfigFetchError& error) { return error.display(); }

std::string build_config_url(std::string_view base, const std::optional<std::string>& config_id,
                             const std::optional<std::string>& version) {
  std::string url = strip_trailing_slashes(base) + "/v1/config";
  std::vector<std::string> params;
  if (config_id && !config_id->empty()) params.push_back("config=" + url_encode_component(*config_id));
  if (version && !version->empty()) params.push_back("version=" + url_encode_component(*version));
  if (!params.empty()) url += "?" + fmt::format("{}", fmt::join(params, "&"));
  return url;
}

bool seal_config_enabled() {
  if (account::is_production_mode()) return true;
  return env_switch_on("CORVANE_SEAL_CONFIG", {"0", "false"}, {"1", "true"});
}

std::string response_etag(const std::vector<net::HttpHeader>& headers) {
  auto value = visible_header(headers, "ETag");
  if (!value) return {};
  return std::string(trim_unicode(*value));
}

std::optional<std::string> session_revoked_message(std::uint16_t status, std::string_view body) {
  if (status != 401) return std::nullopt;
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_string() || code->get<std::string>() != "session_revoked") return std::nullopt;
  std::string label = "another machine";
  if (auto details = error->find("details"); details != error->end() && details->is_object()) {
    auto chosen = details->find("device");
    if (chosen == details->end()) chosen = details->find("label");
    if (chosen != details->end() && chosen->is_string()) label = chosen->get<std::string>();
  }
  (void)account::sign_out();
  return fmt::format(
      "Signed out: this account was signed in on another machine ({}). Run 'corvane login' to sign back in.", label);
}

ConfigFetchError map_config_status_error(std::uint16_t status, std::string_view body) {
  if (auto message = session_revoked_message(status, body)) return ConfigFetchError::http(401, std::move(*message));
  if (status == 404 && body.find("no_published_config") != std::string_view::npos) {
    return ConfigFetchError::no_published_config();
  }
  return ConfigFetchError::http(status, std::string(take_chars(body, kErrorBodyChars)));
}

ConfigFetchResult<std::string> open_sealed_config_body(std::string_view body, std::string_view secret_key,
                                                       std::optional<std::string_view> trusted_sender) {
  auto wrapper = read_wrapper(body);
  if (!wrapper) return tl::unexpected(ConfigFetchError::decode(fmt::format("sealed envelope: {}", wrapper.error().message())));
  if (trusted_sender && (trusted_sender->empty() || !constant_time_equal(wrapper->sealed.epk, *trusted_sender))) {
    return tl::unexpected(ConfigFetchError::decode("sealed config does not come from the pinned API key"));
  }
  auto opened = crypto::open_sealed_envelope(secret_key, wrapper->sealed);
  if (!opened) {
    return tl::unexpected(ConfigFetchError::decode(
        fmt::format("could not open sealed config: {}", crypto::fmt_envelope_open_error(opened.error()))));
  }
  if (!is_valid_utf8(*opened)) return tl::unexpected(ConfigFetchError::decode("sealed config is not valid UTF-8"));
  return std::move(*opened);
}

std::optional<ListingPage> parse_listing_page(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto items = value.find("items");
  if (items == value.end() || !items->is_array()) return std::nullopt;
  ListingPage page;
  page.items.assign(items->begin(), items->end());
  auto cursor = value.find("nextCursor");
  if (cursor == value.end()) cursor = value.find("next_cursor");
  if (cursor != value.end() && cursor->is_string() && !cursor->get<std::string>().empty()) {
    page.cursor = cursor->get<std::string>();
  }
  return page;
}

std::string decode_body_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length > 0 && i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

ConfigFetchResult<std::pair<ResolvedConfig, std::string>> fetch_published_config(
    const std::optional<std::string>& config_id, const std::optional<std::string>& version,
    const std::optional<std::string>& etag, std::stop_token stop) {
  auto auth = account::resolve_auth_header();
  if (!auth) return tl::unexpected(ConfigFetchError::not_signed_in());

  const bool sealing = seal_config_enabled();
  bool on_channel = false;
  std::string channel;
  crypto::SealKeyPair request_keys;
  if (sealing) {
    auto context = secrets::session_transmit_context();
    if (context && is_channel_usable(*context)) {
      on_channel = true;
      channel = context->channel;
      request_keys = {context->seal_secret, context->seal_public};
    } else {
      request_keys = crypto::generate_x25519_keypair();
    }
  }

  net::HttpRequest request = json_get(build_config_url(config_api_base(), config_id, version), *auth);
  if (sealing && on_channel) {
    request.headers.push_back({"X-Corvane-Transmit", "v1"});
    request.headers.push_back({"X-Corvane-Channel", channel});
  } else if (sealing) {
    request.headers.push_back({"X-Corvane-Seal", "v1"});
    request.headers.push_back({"X-Corvane-Seal-Pub", request_keys.public_key});
  }
  if (etag && !etag->empty()) request.headers.push_back({"If-None-Match", *etag});

  auto response = net::HttpClient().send(request, stop);
  if (!response) return tl::unexpected(ConfigFetchError::unreachable(response.error().message()));
  if (response->status == 304) return tl::unexpected(ConfigFetchError::not_modified());

  std::string entity_tag = response_etag(response->headers);
  bool sealed_answer = false;
  if (sealing) {
    sealed_answer = visible_header(response->headers, "X-Corvane-Sealed") == std::optional<std::string>("v1");
    if (auto key = visible_header(response->headers, "X-Corvane-Config-Key")) secrets::set_session_config_key(*key);
  }
  std::string body = decode_body_text(response->body);
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(map_config_status_error(static_cast<std::uint16_t>(response->status), body));
  }

  // In production a sealed request trusts only an answer sealed by the pinned API key: a
  // plain answer or one from any other sender could have been swapped on the way.
  const bool production = account::is_production_mode();
  std::string document;
  if (sealing && production && !sealed_answer) {
    return tl::unexpected(ConfigFetchError::decode("the sealed request got an unsealed answer, which production refuses"));
  }
  if (sealed_answer) {
    std::optional<std::string> trusted;
    if (production) trusted = account::api_seal_keys()->trusted_api_public();
    auto opened = open_sealed_config_body(body, request_keys.secret, trusted);
    if (!opened) return tl::unexpected(opened.error());
    document = std::move(*opened);
  } else {
    document = std::move(body);
  }

  auto config = read_resolved_config(document);
  if (!config) return tl::unexpected(ConfigFetchError::decode(config.error().message()));
  if (auto agents = follow_listing(config->agents, "agents", stop); !agents) return tl::unexpected(agents.error());
  if (auto schedulers = follow_listing(config->schedulers, "schedulers", stop); !schedulers) {
    return tl::unexpected(schedulers.error());
  }
  return std::pair{std::move(*config), std::move(entity_tag)};
}

account::AuthResult<std::string> fetch_config_document(std::string_view api_base, std::string_view token,
                                                       std::string_view config_id, std::string_view version,
                                                       std::stop_token stop) {
  using account::AuthError;
  if (config_id.empty()) return tl::unexpected(AuthError::other("no config id"));
  if (token.empty()) {
    return tl::unexpected(
        AuthError::other("no engine auth token — start the engine with a Corvane key (--key/CORVANE_KEY)"));
  }
  net::HttpRequest request;
  request.url = build_config_url(api_base, std::string(config_id), std::string(version));
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  auto response = account::send_sealed_api_request(std::move(request), std::nullopt, std::move(stop));
  if (!response) return tl::unexpected(response.error());
  const std::uint16_t status = response->status;
  if (status >= 200 && status <= 299) return std::move(response->body);
  if (status == 401 || status == 403) {
    return tl::unexpected(AuthError::other("the backend rejected the engine's token for the config"));
  }
  if (status == 404) {
    return tl::unexpected(AuthError::other(fmt::format("config '{}' (version '{}') not found", config_id, version)));
  }
  return tl::unexpected(AuthError::network(fmt::format("config fetch failed (HTTP {})", status)));
}

}  // namespace corvane::published_config
