#pragma once
// The host of an absolute URL, parsed by the WHATWG URL rules with no base URL. Used to
// build "search:{host}" provenance tags. Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::research {

// The host as the parsed URL serialises it, without scheme, credentials, port, path or
// query: for the special schemes (http, https, ws, wss, ftp, file) a lower-case ASCII (IDNA)
// domain, a dotted IPv4 address or a bracketed IPv6 address; for other schemes the opaque
// host the standard keeps. None when the text does not parse or the URL has no (or an empty)
// host, as for "data:" and "mailto:" URLs or "file:///path".
std::optional<std::string> url_host(std::string_view url);

}  // namespace corvane::research
