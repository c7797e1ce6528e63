#pragma once
// Host keys: how the daemon's egress allowlist and the engine's own host sets name a server.
// A key is "{host}:{port}" with the host as the URL parser writes it (lower case, IPv6 in
// brackets) and the port explicit or the scheme's default, or a bare lower-case text for a
// host given without a scheme. Keys compare byte for byte. Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::net_guard {

// "{host}:{port}" of an absolute URL; none for a text that does not parse, a URL without a
// host (a file URL), or a scheme without a default port (80 for http and ws, 443 for https
// and wss, 21 for ftp) when none is written.
std::optional<std::string> url_host_port(std::string_view url);

// A host as a user or a catalog writes it: trimmed and lower-cased; a text holding "://" is
// taken as a URL (`url_host_port`), anything else is kept as it is. None when blank.
std::optional<std::string> normalize_egress_host(std::string_view text);

}  // namespace corvane::net_guard
