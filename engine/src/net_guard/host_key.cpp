/*
 * Builds host keys that compare byte for byte, from absolute URLs or from hand-written host texts.
 */
#include "net_guard/host_key.h"

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "net_guard/url.h"

namespace corvane::net_guard {

std::optional<std::string> url_host_port(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || !parsed->has_host() || parsed->host.empty()) return std::nullopt;
  auto port = parsed->port_or_known_default();
  if (!port) return std::nullopt;
  return fmt::format("{}:{}", to_lower_ascii(parsed->host), *port);
}

std::optional<std::string> normalize_egress_host(std::string_view text) {
  auto trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  auto lowered = to_lower_ascii(trimmed);
  // A URL without a usable host or port gives none, not its raw text. Without "://" no port is
  // added: "Example.com" becomes "example.com", which differs from "example.com:443".
  if (lowered.find("://") != std::string::npos) return url_host_port(lowered);
  return lowered;
}

}  // namespace corvane::net_guard
