/*
 * Picks a service's origin from environment variables or a pinned default, and vets a URL before a
 * release is fetched from it. choose_origin decides; the two release functions run it over the
 * same variable and each take one half of its result, so origin and refusal follow one rule.
 */
#include "account/service_origin.h"

#include <array>

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "core/seams.h"
#include "core/unicode_text.h"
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

// Presence alone counts here: a variable set to blanks is refused in production, whereas
// choose_origin reports a refusal only for a non-blank value.
bool origin_override_refused(std::string_view variable) { return is_production_mode() && env_get(variable).has_value(); }

OriginChoice choose_origin(std::span<const std::string_view> variables, std::string_view pinned) {
  for (std::string_view variable : variables) {
    auto value = env_get(variable);
    if (!value) continue;
    const std::string_view chosen = trim_unicode(*value);
    if (chosen.empty()) break;
    if (is_production_mode()) return {std::string(pinned), true};
    return {std::string(chosen), false};
  }
  return {std::string(pinned), false};
}

bool release_origin_override_refused() {
  return choose_origin(std::array{kReleaseOriginVariable}, kDefaultReleaseEndpoint).refused;
}

std::string release_api_origin() {
  return choose_origin(std::array{kReleaseOriginVariable}, kDefaultReleaseEndpoint).origin;
}

std::optional<std::string> release_fetch_refusal(std::string_view url_text) {
  auto url = net_guard::parse_url(url_text);
  if (!url) return fmt::format("refusing to fetch a release from an unreadable URL: {}", url.error().message());
  if (net_guard::may_carry_credentials(*url)) return std::nullopt;
  return fmt::format("refusing to fetch a release from {}: releases are fetched only over https", origin_text(*url));
}

}  // namespace corvane::account
