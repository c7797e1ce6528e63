#pragma once
// How the connector target reaches a connector: `ConnectorClient`, one remote call, and its one
// implementation `HttpConnectorClient`, an HTTPS POST of the arguments to "{endpoint}/{tool}".
//
// The endpoint passes the outbound URL guard first, and the request goes only to the
// addresses the guard vetted, so a second name lookup cannot send it elsewhere. The tool is
// one percent-encoded path segment ("", "." and ".." are refused), redirects are not followed
// and the reply is read up to a size cap. No credentials are added.
//
// Implementations are shared by every invocation task and must be safe from many threads.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "net/http_client.h"

namespace corvane::cells {

class ConnectorClient {
 public:
  virtual ~ConnectorClient() = default;
  // The reply as JSON, or the failure (its message is what the caller shows; its cause, when
  // known, says why: a time-out, a cancel, an unreachable server).
  virtual Result<json::Value> call(std::string_view endpoint, std::string_view tool, const json::Value& args,
                                   std::stop_token stop) const = 0;
};

struct ConnectorCallLimits {
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::size_t max_body_bytes = 8u * 1024 * 1024;
};

class HttpConnectorClient final : public ConnectorClient {
 public:
  // `allow_private` lets the URL guard pass loopback and private addresses. Only tests set it,
  // to reach their loopback servers: boot never does, and no configuration or environment
  // variable reaches it.
  explicit HttpConnectorClient(net::HttpClient client = net::HttpClient(), ConnectorCallLimits limits = {},
                               bool allow_private = false);

  // Io failures whose messages are: the guard's refusal (its display text); "connector tool
  // '{}' is not a path segment"; "connector dial {url}: {cause}" (with the HTTP client's
  // cause); "connector {url} → HTTP {code} {reason}"; "connector {url} decode: {cause}".
  Result<json::Value> call(std::string_view endpoint, std::string_view tool, const json::Value& args,
                           std::stop_token stop) const override;

 private:
  // Set at construction, then read-only.
  net::HttpClient client_;
  ConnectorCallLimits limits_;
  bool allow_private_;
};

// "{endpoint without trailing '/'}/{tool as one percent-encoded segment}"; none for a tool of
// "", "." or "..".
std::optional<std::string> connector_request_url(std::string_view endpoint, std::string_view tool);

}  // namespace corvane::cells
