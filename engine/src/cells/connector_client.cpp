/*
 * Posts a connector tool's arguments as JSON to the endpoint and returns the parsed reply. The
 * endpoint is vetted before a request is built, and the addresses found by that check travel with
 * the request. Each failure, from a refused endpoint to an undecodable body, comes back as an io
 * error.
 */
#include "cells/connector_client.h"

#include <fmt/format.h>

#include "net/http_status.h"
#include "net_guard/egress_guard.h"
#include "core/url_encoding.h"

namespace corvane::cells {

HttpConnectorClient::HttpConnectorClient(net::HttpClient client, ConnectorCallLimits limits, bool allow_private)
    : client_(std::move(client)), limits_(limits), allow_private_(allow_private) {}

std::optional<std::string> connector_request_url(std::string_view endpoint, std::string_view tool) {
  // Dots survive percent-encoding, so these two names would act as path steps and could change the
  // path called. A slash is encoded instead: "a/b" stays one segment, "a%2Fb".
  if (tool.empty() || tool == "." || tool == "..") return std::nullopt;
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  return fmt::format("{}/{}", endpoint, url_encode_component(tool));
}

Result<json::Value> HttpConnectorClient::call(std::string_view endpoint, std::string_view tool, const json::Value& args,
                                              std::stop_token stop) const {
  auto vetted = net_guard::check_egress_url(endpoint, allow_private_);
  if (!vetted) return fail(EngineError::io(vetted.error().display()));
  auto url = connector_request_url(endpoint, tool);
  if (!url) return fail(EngineError::io(fmt::format("connector tool '{}' is not a path segment", tool)));

  net::HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json::to_compact(args);
  request.timeout = limits_.request_timeout;
  request.connect_timeout = limits_.connect_timeout;
  request.max_body_bytes = limits_.max_body_bytes;
  // Pinning ties the dial to the addresses that were checked; a second lookup could answer
  // differently.
  for (const auto& address : vetted->addresses) request.pinned_addresses.push_back(address.to_string());

  auto response = client_.send(request, std::move(stop));
  if (!response) {
    return fail(EngineError::io(fmt::format("connector dial {}: {}", *url, response.error().message()))
                    .with(response.error().cause()));
  }
  if (response->status < 200 || response->status > 299) {
    return fail(EngineError::io(fmt::format("connector {} → HTTP {}", *url, net::http_status_text(response->status))));
  }
  // An empty body is not JSON, so even a 2xx answer without one ends in the decode error.
  auto reply = json::parse(response->body);
  if (!reply) return fail(EngineError::io(fmt::format("connector {} decode: {}", *url, reply.error().message())));
  return std::move(*reply);
}

}  // namespace corvane::cells
