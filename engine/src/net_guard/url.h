#pragma once
// A small URL parser after the WHATWG URL standard, as far as the outbound guard and the
// HTTP clients need it: scheme, credentials, host, port, path, query and fragment of an
// absolute URL. Hosts of special schemes (http, https, ws, wss, ftp, file) are parsed as the
// standard says: IPv6 between brackets, IPv4 in every numeric notation (decimal, octal or
// hexadecimal parts, one to four parts) rewritten in dotted decimal, domain names mapped to
// lower-case ASCII (UTS #46 for non-ASCII names). Paths, queries and fragments are kept as
// written apart from backslashes in special URLs and the bytes the standard percent-encodes
// (controls, space, quotes, angle brackets, non-ASCII, …; an existing "%XX" stays); no
// dot-segment normalisation is done by `parse_url`; `resolve_url` resolves a reference (a
// redirect's Location, a link) against a base and removes dot segments. A plain value; parsing
// is a pure function.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net_guard/ip_address.h"

namespace corvane::net_guard {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::None;
  // Serialized: "example.com", "127.0.0.1", "[::1]"; empty with no host. IPv6 hosts use the
  // RFC 5952 text, so an IPv4-mapped address keeps its dotted tail ("[::ffff:127.0.0.1]").
  std::string host;
  std::optional<IpAddress> ip;  // for IPv4 and IPv6 hosts
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_host() const { return host_kind != HostKind::None; }
  bool is_special() const;
  // The explicit port, else the scheme's default (80 for http, 443 for https, …).
  std::optional<std::uint16_t> port_or_known_default() const;
  // The host as a resolver or connection wants it: IPv6 without brackets.
  std::string host_for_connect() const;
  std::string href() const;
};

// Same scheme, host and port (a missing port taken as the scheme's default): where a
// credential given for one URL may also go.
bool same_origin(const Url& a, const Url& b);

// Validation errors carry the parser's message, such as "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character" or "invalid international domain name".
Result<Url> parse_url(std::string_view text);

// `reference` resolved against `base` as a browser does for a special base (http, https):
// an absolute URL stands alone, "//host/…" takes the base's scheme, "/path", "?query",
// "#fragment" and relative paths take the rest from the base; "." and ".." segments
// (also written "%2e") are then removed from the path. Errors as `parse_url`.
Result<Url> resolve_url(const Url& base, std::string_view reference);

// The WHATWG IPv4 parser over a host text (after the domain mapping): none when the host
// does not end in a number (it is a domain); an error when it does but is no valid address.
Result<std::optional<IpAddress>> parse_ipv4_host(std::string_view host);

// The text after a leading "https://" or "http://" (written in lower case); none for any other
// text. How a reference that is a name or a URL is told apart without parsing it whole.
std::optional<std::string_view> after_web_scheme(std::string_view text);
inline bool is_web_url(std::string_view text) { return after_web_scheme(text).has_value(); }

// The URL text with any "user:pass@" removed from its authority (the part after "://", or
// from the start when there is none, up to the first "/", "?" or "#"), for texts that show
// a URL: error messages, prompts. Works on text that does not parse as a URL too.
std::string redact_url_userinfo(std::string_view url);

}  // namespace corvane::net_guard
