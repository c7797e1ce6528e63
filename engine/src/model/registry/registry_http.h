#pragma once
// One GET to a model registry, the way every registry request is made: redirects followed
// (at most 10, each hop vetted by the outbound guard; private addresses only when the
// registry itself is on loopback, as a test registry is), the bearer token sent only to the
// origin the request was made to, a connect time-out and a low-speed limit but no overall
// limit, and the caller's stop token. The token never appears in an error text.
//
// Each call builds its own client; safe from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "model/registry/registry_error.h"
#include "net/http_client.h"
#include "net/redirect_follower.h"

namespace corvane::model::registry {

inline constexpr std::size_t kMaxRegistryRedirects = 10;

// A registry request as every one is sent: the limits above, and the redirect rules with the
// token for the first URL's origin alone. `headers` go to every hop.
struct RegistryRequest {
  net::HttpRequest request;
  net::FollowOptions follow;
};
RegistryRequest registry_request(std::string_view url, const std::optional<std::string>& token,
                                 std::vector<net::HttpHeader> headers);

// The final response whatever its status; a request that fails gets the client's error.
// `headers` go to every hop, the token only to the first URL's origin.
Result<net::HttpResponse> registry_get(std::string_view url, const std::optional<std::string>& token,
                                       std::stop_token stop = {}, std::vector<net::HttpHeader> headers = {});

// The whole body of a 2xx reply. `Http` errors: "GET {url}: {client error}", for 401 and 403
// "'{label}' is gated or private (HTTP {status}) — set a Hub token env var …", and "GET {url}
// → HTTP {status}" for any other status (statuses shown with their reason phrase).
RegistryResult<std::string> hub_get(std::string_view url, std::string_view label,
                                    const std::optional<std::string>& token, std::stop_token stop = {});

}  // namespace corvane::model::registry
