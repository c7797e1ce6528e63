/*
 * Sends one model request after two gates: the plain-http credential check, then the choice of
 * road. The credential check comes first, so it covers lifecycle-managed hosts too. Requests to
 * those hosts then skip both the policy and the ledger. For the rest, the usage description is
 * taken before sending and handed on with the result, so the accounting step can write the line.
 */
#include "llm/egress/transport.h"

#include <array>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "secrets/session_scope.h"
#include "core/unicode_text.h"
#include "llm/egress/daemon_route.h"
#include "llm/egress/direct_route.h"
#include "llm/egress/lifecycle_hosts.h"
#include "llm/egress/routing_policy.h"
#include "llm/egress/usage.h"
#include "net_guard/loopback.h"
#include "net_guard/url.h"

namespace corvane::llm::egress {

namespace {

// Entries must be lower case, because header names are lower-cased before the comparison.
constexpr std::array<std::string_view, 6> kCredentialHeaders = {
    "authorization", "proxy-authorization", "x-api-key", "api-key", "x-goog-api-key", "x-corvane-key",
};

// Looks at the cheap signs first: user info in the URL, then header names, then header values
// against the session's secrets. A secret counts anywhere inside a value, so a "Bearer " prefix
// does not hide it.
bool carries_credential(const EgressRequest& request, const net_guard::Url& url) {
  if (!url.username.empty() || !url.password.empty()) return true;
  for (const auto& header : request.headers) {
    std::string name = to_lower_ascii(header.name);
    for (auto credential : kCredentialHeaders) {
      if (name == credential) return true;
    }
  }
  auto secrets = corvane::secrets::current_scope_secrets();
  if (!secrets || !*secrets) return false;
  for (const auto& header : request.headers) {
    for (const auto& secret : **secrets) {
      // An empty secret is skipped because find("") matches at position 0 of any value, which
      // would make every header look like a credential.
      if (!secret.value.empty() && header.value.find(secret.value) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<EngineError> plain_http_credential_refusal(const EgressRequest& request) {
  auto url = net_guard::parse_url(request.url);
  if (!url || url->scheme != "http" || net_guard::is_loopback_host(url->host)) return std::nullopt;
  if (!carries_credential(request, *url)) return std::nullopt;
  return EngineError::ai(fmt::format("egress refused: a credential may not be sent over plain http to {}",
                                     url->host));
}

Result<EgressResponse> send_model_egress(EgressRequest request, std::stop_token stop) {
  if (auto refusal = plain_http_credential_refusal(request)) return fail(*refusal);

  if (is_lifecycle_managed_host(request.url)) {
    return send_host_direct(request, provider_http_client(EgressProvider::Ollama), stop);
  }

  EgressUsage usage = describe_egress(request);
  EgressRoute route = decide_egress_route(*policy_inputs());
  if (auto* refused = std::get_if<RouteRefused>(&route)) return fail(EngineError::ai(refused->message));
  if (auto* direct = std::get_if<RouteHostDirect>(&route)) {
    // Announced before the send, so the warning appears even when the request then fails.
    announce_host_direct(direct->notice);
    return account_egress_result(usage, kRouteHostDirect,
                                 send_host_direct(request, provider_http_client(request.provider), stop));
  }
  // The exchange runs while the arguments are evaluated, so accounting sees its finished result,
  // or an open stream still to be counted.
  return account_egress_result(usage, kRouteDaemon, send_via_daemon(request, daemon_link(), stop));
}

}  // namespace corvane::llm::egress
