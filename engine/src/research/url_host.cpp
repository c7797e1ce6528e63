#include "research/url_host.h"

#include "net_guard/url.h"

namespace corvane::research {

std::optional<std::string> url_host(std::string_view url) {
  auto parsed = net_guard::parse_url(url);
  if (!parsed || !parsed->has_host() || parsed->host.empty()) return std::nullopt;
  // The guard keeps a dotted tail in IPv6 hosts; the tag uses the standard's serialisation.
  if (parsed->host_kind == net_guard::HostKind::Ipv6 && parsed->ip) return "[" + parsed->ip->url_text() + "]";
  return std::move(parsed->host);
}

}  // namespace corvane::research
