#include "link/broker_url.h"

#include <arpa/inet.h>

#include <charconv>


namespace corvane::link {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool is_ipv6_literal(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

std::string BrokerAddress::target() const {
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

Result<BrokerAddress> parse_broker_url(std::string_view url) {
  auto invalid = [](std::string_view reason) { return fail(EngineError::validation(std::string(reason))); };
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) return invalid("invalid uri character");
  }
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return invalid("missing scheme");
  std::string_view scheme = url.substr(0, colon);
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) {
    return invalid("invalid scheme");
  }
  for (char c : scheme) {
    if (!is_scheme_char(c)) return invalid("invalid scheme");
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return invalid("missing authority");
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return invalid("user information is not allowed in the authority");

  BrokerAddress address;
  address.scheme = std::string(scheme);
  address.tls = url.substr(0, 8) == "https://";
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid("invalid authority");
    address.host = std::string(authority.substr(1, close - 1));
    if (!is_ipv6_literal(address.host)) return invalid("invalid IPv6 address");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid("invalid authority");
      port_text = after.substr(1);
      if (port_text.empty()) return invalid("invalid port");
    }
  } else {
    auto port_colon = authority.rfind(':');
    address.host = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) {
      port_text = authority.substr(port_colon + 1);
      if (port_text.empty()) return invalid("invalid port");
    }
    if (address.host.find(':') != std::string::npos) return invalid("invalid authority");
  }
  if (address.host.empty()) return invalid("empty host");

  if (port_text.empty()) {
    address.port = address.tls ? 443 : 80;
  } else {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (error != std::errc() || end != port_text.data() + port_text.size() || value > 65535 ||
        port_text.front() == '+') {
      return invalid("invalid port");
    }
    address.port = static_cast<std::uint16_t>(value);
  }
  return address;
}

bool is_ip_address(std::string_view host) {
  std::string text(host);
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

}  // namespace corvane::link
