/*
 * Sends a request and walks its redirects in one loop shared by the buffered and the streamed
 * form, which differ only in how a hop is sent and a response let go. Each round sends a copy of
 * the request, reads the Location, asks the egress policy, then either returns the response or
 * rewrites the request for the next round. Only redirect targets go through that policy; the first
 * URL goes out as the caller gave it, with the caller's pinned addresses.
 */
#include "net/redirect_follower.h"

#include <fmt/format.h>

#include "net/curl_transfer.h"
#include "net_guard/url.h"

namespace corvane::net {
namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request for the next hop: the method rules of 301, 302 and 303.
void rewrite_method(HttpRequest& request, int status) {
  // A PUT answered with 302 is repeated as a PUT with its body, while the same PUT answered with
  // 303 becomes a GET without one.
  const bool to_get = (status == 303 && request.method != "HEAD") ||
                      ((status == 301 || status == 302) && request.method == "POST");
  if (!to_get) return;
  request.method = "GET";
  request.body.reset();
  // These two headers describe the body just dropped, so they must go with it.
  std::erase_if(request.headers, [](const HttpHeader& header) {
    return find_header({header}, "Content-Type") || find_header({header}, "Content-Length");
  });
}

std::string display_of(const std::string& url) {
  auto parsed = parse_request_url(url);
  return parsed ? parsed->display : std::string("the request URL");
}

// The loop both forms share. `exchange` sends one hop and returns its response; `discard`
// lets go of a redirect's response before the next hop.
template <typename Response, typename Exchange, typename Discard>
Result<Followed<Response>> follow(HttpRequest request, const FollowOptions& options, Exchange&& exchange,
                                  Discard&& discard) {
  const auto first = net_guard::parse_url(request.url);
  const std::string first_display = display_of(request.url);
  // If the first URL does not parse there is no origin to compare with, and the origin headers are
  // not sent at all.
  bool on_origin = first.has_value();
  std::vector<std::string> chain{request.url};
  while (true) {
    // The origin headers go into this copy only. Added to `request` itself, they would be repeated
    // on later hops, other origins included.
    HttpRequest hop = request;
    if (on_origin) hop.headers.insert(hop.headers.end(), options.origin_headers.begin(), options.origin_headers.end());
    Result<Response> response = exchange(std::move(hop));
    if (!response) return fail(response.error());
    auto location = response->header("Location");
    // A 304, or a 3xx without a Location, ends here as an ordinary final response with no refusal
    // text.
    if (!is_redirect(response->status) || !location) return Followed<Response>{std::move(*response), request.url, {}};

    auto base = net_guard::parse_url(request.url);
    auto target = base ? net_guard::resolve_url(*base, *location) : Result<net_guard::Url>(fail(base.error()));
    if (!target) {
      std::string why = fmt::format("the Location cannot be read: {}", target.error().message());
      return Followed<Response>{std::move(*response), request.url, std::move(why)};
    }
    auto decision = net_guard::egress_redirect_policy(target->href(), chain, options.rules);
    if (!decision) {
      // Over the limit the caller gets an error and no response, so this one is let go here. The
      // Stop case below hands it over intact.
      discard(*response);
      return fail(request_failure(first_display, fmt::format("too many redirects (more than {})",
                                                             options.rules.max_redirects)));
    }
    if (decision->action == net_guard::RedirectAction::Stop) {
      return Followed<Response>{std::move(*response), request.url, std::move(decision->refusal)};
    }
    discard(*response);
    rewrite_method(request, response->status);
    request.url = target->href();
    // The old pins belong to the previous hop's host; the next hop may connect only to the
    // addresses vetted for its own.
    request.pinned_addresses.clear();
    for (const auto& address : decision->target->addresses) request.pinned_addresses.push_back(address.to_string());
    // Compared with the first URL, not the previous one, and joined with the old value, so a chain
    // from A to B and back to A stays without the origin headers.
    on_origin = on_origin && net_guard::same_origin(*first, *target);
    chain.push_back(request.url);
  }
}

}  // namespace

Result<FollowedResponse> send_following_redirects(const HttpClient& client, HttpRequest request,
                                                  const FollowOptions& options, std::stop_token stop) {
  return follow<HttpResponse>(
      std::move(request), options, [&](HttpRequest hop) { return client.send(hop, stop); },
      [](HttpResponse&) {});
}

Result<FollowedStream> stream_following_redirects(const HttpClient& client, HttpRequest request,
                                                  const FollowOptions& options, const StreamOptions& stream,
                                                  std::stop_token stop) {
  return follow<HttpStreamResponse>(
      std::move(request), options, [&](HttpRequest hop) { return client.stream(std::move(hop), stream, stop); },
      [](HttpStreamResponse& response) {
        // The body may be null, so it is tested before closing.
        if (response.body) response.body->close();
      });
}

}  // namespace corvane::net
