#pragma once
// The outbound URL guard: refuses URLs that come from outside the engine (connector calls,
// research fetches, MCP servers over HTTP, their redirects) when they point away from the
// public web: a scheme other than http/https, a cloud metadata host or address, localhost, or an address
// in a private, loopback, link-local, shared, documentation or other special range. The
// allow-private flag, set by the caller, lets loopback and private networks through; the
// other refusals stand.
//
// The resolving check hands back the addresses it vetted: the caller must connect to exactly
// those (for curl, `pinned_resolve_entry` for CURLOPT_RESOLVE), so a second lookup by the
// HTTP client cannot be answered differently (DNS rebinding). Redirects are vetted the same
// way, hop by hop. Stateless; every function may run on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net_guard/ip_address.h"
#include "net_guard/url.h"

namespace corvane::net_guard {

// A cloud instance-metadata address, or an IPv6 form carrying one; refused in every mode.
bool is_metadata_address(const IpAddress& address);
bool is_ipv4_blocked(const std::array<std::uint8_t, 4>& octets, bool allow_private);
// IPv6 addresses that carry IPv4 addresses (`IpAddress::embedded_v4_addresses`: mapped,
// compatible, 6to4, Teredo, NAT64) are refused when any of those IPv4 addresses is, and
// otherwise pass; site-local fec0::/10, link-local and multicast are always refused.
bool is_ip_blocked(const IpAddress& address, bool allow_private);

// The name rules and IP literals only; no lookup.
bool is_egress_url_blocked(const Url& url, bool allow_private);

// A URL that passed the resolving check, with the addresses to connect to.
struct VettedUrl {
  Url url;
  std::string host;                  // as the connection names it (IPv6 without brackets)
  std::uint16_t port = 0;            // explicit, else the scheme's default
  std::vector<IpAddress> addresses;  // every address the name resolved to, all allowed

  // "host:port:addr1,addr2" for CURLOPT_RESOLVE; none for IP-literal hosts, which need no pin.
  std::optional<std::string> pinned_resolve_entry() const;
};

// Ai errors, in this order: "bad url {}: {}", "egress refused: scheme '{}' is not allowed
// (http/https only)", "egress refused: no host in url {}", "egress refused: '{}' is a
// metadata/loopback host" (a metadata name or address, or localhost), "egress refused: {} is a private/loopback/link-local address",
// "egress refused: cannot resolve {}: {}", "egress refused: {} did not resolve",
// "egress refused: {} resolves to the blocked address {}". Blocks while the name is looked up.
Result<VettedUrl> check_egress_url(std::string_view url_text, bool allow_private);

enum class RedirectAction {
  Follow,  // go on to `target`, connecting only to its vetted addresses
  Stop,    // hand the redirect response to the caller as the final response
};

struct RedirectDecision {
  RedirectAction action = RedirectAction::Stop;
  std::optional<VettedUrl> target;  // set when following
  std::optional<std::string> refusal;  // the guard's text when stopping
};

// What one caller allows its redirects: private and loopback addresses (refused by default),
// and how many redirects one request may follow.
struct RedirectRules {
  bool allow_private = false;
  std::size_t max_redirects = 4;
};

// The redirect policy of HTTP clients that fetch outside URLs. `target` is the absolute URL
// of the Location (the client resolves relative references first); `chain` holds every URL
// already requested, starting with the first. With more than `rules.max_redirects` in the
// chain: Ai error "too many redirects". A target refused by the guard (with the rules'
// allow-private), or one whose name does not resolve to allowed addresses only, is not
// followed.
Result<RedirectDecision> egress_redirect_policy(std::string_view target, const std::vector<std::string>& chain,
                                                const RedirectRules& rules = {});

}  // namespace corvane::net_guard
