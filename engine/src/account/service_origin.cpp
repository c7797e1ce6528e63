#include "account/service_origin.h"

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "core/seams.h"
#include "net_guard/loopback.h"
#include "net_guard/url.h"

namespace corvane::account {
namespace {

constexpr std::string_view kReleaseOriginVariable = "CORVANE_RELEASES_API";

std::string origin_text(const net_guard::Url& url) {
  std::string out = fmt::format("{}://{}", url.scheme, url.host);
  if (url.port) out += fmt::format(":{}", *url.port);
  return out;
}

}  // namespace

std::optional<std::string> origin_override(std::string_view variable) {
  if (is_production_mode()) return std::nullopt;
  return env_get(variable);
}

bool origin_override_refused(std::string_view variable) { return is_production_mode() && env_get(variable).has_value(); }

bool release_origin_override_refused() { return origin_override_refused(kReleaseOriginVariable); }

std::string release_api_origin() {
  return origin_override(kReleaseOriginVariable).value_or(std::string(kDefaultReleaseEndpoint));
}

std::optional<std::string> release_fetch_refusal(std::string_view url_text) {
  auto url = net_guard::parse_url(url_text);
  if (!url) return fmt::format("refusing to fetch a release from an unreadable URL: {}", url.error().message());
  if (net_guard::may_carry_credentials(*url)) return std::nullopt;
  return fmt::format("refusing to fetch a release from {}: releases are fetched only over https", origin_text(*url));
}

}  // namespace corvane::account
