#pragma once
// The broker URL as the transport dials it: scheme, host and port, and whether the link
// runs over TLS. Pure functions, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::link {

struct BrokerAddress {
  std::string scheme;
  std::string host;  // an IPv6 literal without its brackets
  std::uint16_t port = 0;
  bool tls = false;  // the URL text begins with exactly "https://"

  // "host:port", with an IPv6 literal in brackets: the gRPC target.
  std::string target() const;
};

// Parses "scheme://host[:port][/path...]"; a Validation error with the reason when the text
// is not such a URL. A missing port is 443 with TLS and 80 without.
Result<BrokerAddress> parse_broker_url(std::string_view url);

// True for a textual IPv4 or IPv6 address (without brackets).
bool is_ip_address(std::string_view host);

}  // namespace corvane::link
