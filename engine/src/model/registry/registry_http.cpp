/*
 * Builds and sends the GETs to the registries in three layers. `registry_request` gathers limits,
 * headers and redirect rules into one value, `registry_get` sends it and leaves the status to its
 * caller, and `hub_get` also judges the status and hands back only the body.
 */
#include "model/registry/registry_http.h"

#include <fmt/format.h>

#include "model/registry/registry_origins.h"
#include "net/http_status.h"
#include "net_guard/loopback.h"

namespace corvane::model::registry {

RegistryRequest registry_request(std::string_view url, const std::optional<std::string>& token,
                                 std::vector<net::HttpHeader> headers) {
  // Read for each request, so an override of the limits applies to requests built while it is
  // installed.
  const RegistryRequestLimits limits = registry_request_limits();
  RegistryRequest made;
  made.request.url = std::string(url);
  made.request.headers = std::move(headers);
  made.request.connect_timeout = limits.connect_timeout;
  // With no overall limit, the low-speed limit is what ends a stalled transfer: by default 1024
  // bytes per second over a window of 60 seconds.
  made.request.timeout = net::kNoOverallLimit;
  made.request.low_speed = limits.low_speed;
  // Decided once from the first URL, so a redirect to a private address does not change the rule.
  made.follow.rules = {.allow_private = net_guard::is_loopback_url(url), .max_redirects = kMaxRegistryRedirects};
  // Kept apart from `request.headers`, which go to every hop; placed there, the token would reach
  // each host a redirect names.
  if (token) made.follow.origin_headers.push_back({"Authorization", fmt::format("Bearer {}", *token)});
  return made;
}

Result<net::HttpResponse> registry_get(std::string_view url, const std::optional<std::string>& token,
                                       std::stop_token stop, std::vector<net::HttpHeader> headers) {
  auto [request, follow] = registry_request(url, token, std::move(headers));
  auto followed = net::send_following_redirects(net::HttpClient(), std::move(request), follow, std::move(stop));
  if (!followed) return fail(followed.error());
  return std::move(followed->response);
}

RegistryResult<std::string> hub_get(std::string_view url, std::string_view label,
                                    const std::optional<std::string>& token, std::stop_token stop) {
  auto response = registry_get(url, token, std::move(stop));
  if (!response) {
    return tl::unexpected(RegistryError::http(fmt::format("GET {}: {}", url, response.error().message()),
                                              response.error().cause()));
  }
  const int status = response->status;
  // Tested before the general status check, which would otherwise take these two and lose both the
  // advice and the `Unauthenticated` cause.
  if (status == 401 || status == 403) {
    return tl::unexpected(RegistryError::http(
        fmt::format("'{}' is gated or private (HTTP {}) \xe2\x80\x94 set a Hub token env var (e.g. `export "
                    "HF_TOKEN=\xe2\x80\xa6`) and reference it as the model's credential (\"$HF_TOKEN\")",
                    label, net::http_status_text(status)),
        EngineError::Cause::Unauthenticated));
  }
  if (status < 200 || status > 299) {
    auto cause = status == 404 ? EngineError::Cause::NotFound : EngineError::Cause::Unspecified;
    return tl::unexpected(
        RegistryError::http(fmt::format("GET {} \xe2\x86\x92 HTTP {}", url, net::http_status_text(status)), cause));
  }
  return std::move(response->body);
}

}  // namespace corvane::model::registry
