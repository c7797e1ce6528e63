/*
 * Turns a URL text or a parsed Url into a yes or no by passing its host to is_loopback_host, which
 * tries the name first and an address second. A text that does not parse yields false.
 */
#include "net_guard/loopback.h"

#include "core/unicode_text.h"
#include "net_guard/ip_address.h"
#include "net_guard/url.h"

namespace corvane::net_guard {

namespace {

bool is_loopback_address(const IpAddress& address) {
  if (address.is_v4) return address.v4_octets()[0] == 127;
  static const IpAddress v6_loopback = *IpAddress::parse("::1");
  return address == v6_loopback;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (to_lower_ascii(host) == "localhost") return true;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  auto address = IpAddress::parse(host);
  // Brackets hold IPv6 only: "[127.0.0.1]" is no host at all.
  return address && !(bracketed && address->is_v4) && is_loopback_address(*address);
}

bool may_carry_credentials(const Url& url) {
  if (url.scheme == "https") return true;
  return url.scheme == "http" && is_loopback_host(url.host);
}

bool may_carry_credentials(std::string_view url_text) {
  auto url = parse_url(url_text);
  return url && may_carry_credentials(*url);
}

bool is_loopback_url(std::string_view url_text) {
  auto url = parse_url(url_text);
  return url && is_loopback_host(url->host);
}

}  // namespace corvane::net_guard
