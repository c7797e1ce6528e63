#pragma once
// What an `HttpClient` fixes when it is made, shared read-only by every copy of it and by the
// transfers it starts. Internal to the net area.

#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.h"

namespace corvane::net {

struct ClientSettings {
  // The system roots followed by the extra roots, as one PEM text; none: the system roots.
  std::optional<std::string> root_bundle_pem;
  // The client identity for mutual TLS, both PEM texts, or neither.
  std::optional<std::string> client_certificate_pem;
  std::optional<std::string> client_key_pem;
  HttpVersionPolicy version = HttpVersionPolicy::Negotiate;
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
  std::chrono::milliseconds stream_timeout = kDefaultStreamTimeout;
  std::chrono::seconds tcp_keepalive{0};
  bool no_proxy = false;
};

}  // namespace corvane::net
