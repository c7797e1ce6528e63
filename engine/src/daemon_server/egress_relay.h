#pragma once
// `EgressRelay`: the daemon's door to the network for model traffic. An engine sends a model
// client's HTTP request as "egress_http"; the relay checks the URL's host key against its
// allowlist (the API host, then every attached engine's endpoint hosts), sends the request
// with one of its two HTTP clients, and answers a receiver of `EgressChunk`, `EgressDone` and
// `Error` bodies for the connection task to write. Redirects are not followed: the engine gets
// the 3xx, since only the first URL was checked.
//
// Built once at the daemon's start and shared by every connection: the allowlist only grows,
// under its reader-writer lock; the clients are immutable handles; each relayed request runs in
// its own task, owned by the receiver (dropping it stops the transfer).

#include <optional>
#include <shared_mutex>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/request_bodies.h"
#include "daemon/response_bodies.h"
#include "llm/stream_receiver.h"
#include "net/http_client.h"

namespace corvane::daemon_server {

inline constexpr std::size_t kEgressChannelCapacity = 64;

struct EgressRefusal {
  enum class Kind { HostNotAllowed, Rejected };
  Kind kind = Kind::Rejected;
  // The URL's host key, or the reason: "unparseable URL", "invalid HTTP method '{}'".
  std::string detail;

  bool operator==(const EgressRefusal&) const = default;
};

// The `Error` message the connection task answers a refusal with.
std::string egress_refusal_message(const EgressRefusal& refusal);

using EgressReceiver = llm::StreamReceiver<daemon::RespBody>;

// The HTTP client's error text with its causes ("…: …"), as the relay reports it.
std::string format_error_chain(const EngineError& error);

class EgressRelay {
 public:
  // The API host key first (when it makes a key), then `extra_hosts`.
  EgressRelay(const std::vector<std::string>& extra_hosts, std::string_view api_host);

  // Adds each host's key (`net_guard::normalize_egress_host`); hosts without one are skipped.
  void add_egress_allowed_hosts(const std::vector<std::string>& hosts);
  // None when the URL's host key, or its host alone (a host added without a port), is allowed.
  std::optional<EgressRefusal> check_egress_allowlist(std::string_view url) const;
  // The host check first, then the method; then the request runs in its own task.
  std::variant<EgressReceiver, EgressRefusal> handle_egress_http(daemon::EgressHttpRequest request) const;

  // The client for "cloud" and "relay", used also by the approval poll.
  const net::HttpClient& client() const { return client_; }

 private:
  // Set at construction, then read-only.
  net::HttpClient client_;
  net::HttpClient ollama_client_;

  mutable std::shared_mutex allowlist_mutex_;
  std::set<std::string, std::less<>> allowlist_;  // guarded by `allowlist_mutex_`
};

}  // namespace corvane::daemon_server
