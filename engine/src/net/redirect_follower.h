#pragma once
// Redirects followed hop by hop over the engine's HTTP client, which follows none itself.
// Every Location is resolved against the URL that sent it, vetted by the outbound guard's
// redirect policy (`net_guard::egress_redirect_policy`) with the caller's rules (whether
// private and loopback addresses may be reached, how many redirects one request may take),
// and requested only at the addresses the guard vetted. A refused hop ends the chain: its
// 3xx response is the answer, with the guard's reason beside it.
//
// Credentials go in `origin_headers`: they are sent only while every hop stays on the first
// URL's origin (scheme, host and port), so never to another host nor from https down to
// http, and never again once a hop has left. A 303 turns any method but HEAD into a GET, a
// 301 or 302 turns a POST into one; the body is then dropped. 307 and 308 repeat the request.
//
// Stateless; borrows the client only for the call. Safe from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"
#include "net_guard/egress_guard.h"

namespace corvane::net {

struct FollowOptions {
  net_guard::RedirectRules rules;
  // Sent only to the first URL's origin, after the request's own headers.
  std::vector<HttpHeader> origin_headers;
};

template <typename Response>
struct Followed {
  Response response;  // the final one: no redirect, or a redirect that was not followed
  std::string final_url;  // the URL that gave it
  std::optional<std::string> refused_redirect;  // why its Location was not followed
};

using FollowedResponse = Followed<HttpResponse>;
using FollowedStream = Followed<HttpStreamResponse>;

// Errors: those of the client, and "request to {first URL} failed: too many redirects (more
// than {n})".
Result<FollowedResponse> send_following_redirects(const HttpClient& client, HttpRequest request,
                                                  const FollowOptions& options, std::stop_token stop = {});
// The same with the final body streamed; the bodies of redirects are dropped unread.
Result<FollowedStream> stream_following_redirects(const HttpClient& client, HttpRequest request,
                                                  const FollowOptions& options, const StreamOptions& stream = {},
                                                  std::stop_token stop = {});

}  // namespace corvane::net
