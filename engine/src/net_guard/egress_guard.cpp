/*
 * Decides whether an outbound URL may be reached, and at which addresses. The full check tests
 * scheme and host name first, then puts the IP literal or each resolved address through the same
 * range rules, and hands the vetted addresses back with the URL. An IPv6 address that carries IPv4
 * ones is judged by the IPv4 rules. The redirect policy puts a hop limit before that check and
 * turns its refusal into a Stop decision instead of an error.
 */
#include "net_guard/egress_guard.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "net_guard/loopback.h"

namespace corvane::net_guard {
namespace {

// Google Cloud's metadata server (short name, its own domain, the internal FQDN) and Amazon
// EC2's instance-metadata service (short name and FQDN).
constexpr std::string_view kMetadataHosts[] = {
    "metadata", "metadata.goog", "metadata.google.internal", "instance-data", "instance-data.ec2.internal",
};

// Instance-metadata services reached by address: Amazon EC2, Google Cloud and Azure
// (169.254.169.254), Amazon ECS tasks (169.254.170.2), Alibaba Cloud (100.100.100.200),
// Oracle Cloud (192.0.0.192), and the IPv6 addresses of Amazon EC2 (fd00:ec2::254) and
// Google Cloud (fd20:ce::254). Refused whatever the caller allows, like the names above.
constexpr std::array<std::uint8_t, 4> kMetadataV4[] = {
    {169, 254, 169, 254}, {169, 254, 170, 2}, {100, 100, 100, 200}, {192, 0, 0, 192},
};
constexpr std::array<std::uint8_t, 16> kMetadataV6[] = {
    {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54},
    {0xfd, 0x20, 0x00, 0xce, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54},
};

// A trailing dot only marks a DNS name as fully qualified, so "LOCALHOST." must compare equal to
// "localhost"; the name lists are matched exactly and would miss it otherwise.
std::string normalized_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return to_lower_ascii(host);
}

// Names only: an IP literal host is judged by its address range instead.
bool is_refused_name(const Url& url, bool allow_private) {
  if (url.host_kind != HostKind::Domain && url.host_kind != HostKind::Opaque) return false;
  std::string name = normalized_host(url.host);
  for (auto metadata : kMetadataHosts) {
    if (name == metadata) return true;
  }
  // Metadata names have already returned above without a look at `allow_private`; only loopback
  // names give way to the flag.
  return is_loopback_host(name) && !allow_private;
}

bool in_v4(const std::array<std::uint8_t, 4>& o, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
           int prefix) {
  std::uint32_t address = (std::uint32_t{o[0]} << 24) | (std::uint32_t{o[1]} << 16) | (std::uint32_t{o[2]} << 8) | o[3];
  std::uint32_t network = (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its empty mask separately.
  std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == (network & mask);
}

EngineError refused(std::string message) { return EngineError::ai(std::move(message)); }

}  // namespace

bool is_metadata_address(const IpAddress& address) {
  if (auto carried = address.is_v4 ? std::optional(address.v4_octets()) : address.embedded_v4()) {
    for (const auto& metadata : kMetadataV4) {
      if (*carried == metadata) return true;
    }
    return false;
  }
  for (const auto& metadata : kMetadataV6) {
    if (address.bytes == metadata) return true;
  }
  return false;
}

bool is_ipv4_blocked(const std::array<std::uint8_t, 4>& o, bool allow_private) {
  if (is_metadata_address(IpAddress::v4(o))) return true;
  // Refused in both modes: "this network", link-local, broadcast and the three documentation
  // networks.
  bool always = in_v4(o, 0, 0, 0, 0, 8) || in_v4(o, 169, 254, 0, 0, 16) || in_v4(o, 255, 255, 255, 255, 32) ||
                in_v4(o, 192, 0, 2, 0, 24) || in_v4(o, 198, 51, 100, 0, 24) || in_v4(o, 203, 0, 113, 0, 24);
  if (always) return true;
  bool private_range = in_v4(o, 10, 0, 0, 0, 8) || in_v4(o, 172, 16, 0, 0, 12) || in_v4(o, 192, 168, 0, 0, 16) ||
                       in_v4(o, 127, 0, 0, 0, 8) || in_v4(o, 100, 64, 0, 0, 10);
  return private_range && !allow_private;
}

bool is_ip_blocked(const IpAddress& address, bool allow_private) {
  if (address.is_v4) return is_ipv4_blocked(address.v4_octets(), allow_private);
  // Must come before the unique-local rule, since both IPv6 metadata addresses are in fc00::/7 and
  // `allow_private` would let them through.
  if (is_metadata_address(address)) return true;
  // Refused when any address it may lead to is: a translator or relay reaches that one.
  const auto carried = address.embedded_v4_addresses();
  // Carried addresses settle the verdict alone. :: and ::1 carry none by `embedded_v4`, so they
  // reach the rules below.
  if (!carried.empty()) {
    return std::any_of(carried.begin(), carried.end(),
                       [&](const auto& v4) { return is_ipv4_blocked(v4, allow_private); });
  }
  const auto& b = address.bytes;
  // The mask keeps the top two bits of the second byte, so fe80 to febf match here and fec0 to
  // feff on the next line.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10 link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;  // fec0::/10 site-local, deprecated
  if (b[0] == 0xff) return true;                           // multicast
  // With the first fifteen bytes zero, the last one tells :: (refused in both modes) from ::1
  // (loopback, up to the flag).
  bool zero_prefix = true;
  for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
  if (zero_prefix && b[15] == 0) return true;  // unspecified
  bool loopback = zero_prefix && b[15] == 1;
  // Clearing the lowest bit matches both 0xfc and 0xfd, which is fc00::/7.
  bool unique_local = (b[0] & 0xfe) == 0xfc;
  return (loopback || unique_local) && !allow_private;
}

// A passed name may still resolve to a blocked address; `check_egress_url` settles that.
bool is_egress_url_blocked(const Url& url, bool allow_private) {
  if (url.scheme != "http" && url.scheme != "https") return true;
  if (!url.has_host() || url.host.empty()) return true;
  if (is_refused_name(url, allow_private)) return true;
  if (url.ip) return is_ip_blocked(*url.ip, allow_private);
  return false;
}

std::optional<std::string> VettedUrl::pinned_resolve_entry() const {
  if (url.ip) return std::nullopt;
  std::string entry = fmt::format("{}:{}:", host, port);
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i) entry += ",";
    // Brackets keep the colons of an IPv6 address apart from those that separate host, port and
    // addresses.
    entry += addresses[i].is_v4 ? addresses[i].to_string() : "[" + addresses[i].to_string() + "]";
  }
  return entry;
}

Result<VettedUrl> check_egress_url(std::string_view url_text, bool allow_private) {
  auto parsed = parse_url(url_text);
  if (!parsed) return fail(refused(fmt::format("bad url {}: {}", url_text, parsed.error().message())));
  Url& url = *parsed;
  if (url.scheme != "http" && url.scheme != "https") {
    return fail(refused(fmt::format("egress refused: scheme '{}' is not allowed (http/https only)", url.scheme)));
  }
  if (!url.has_host() || url.host.empty()) return fail(refused(fmt::format("egress refused: no host in url {}", url_text)));
  if (is_refused_name(url, allow_private)) {
    return fail(refused(fmt::format("egress refused: '{}' is a metadata/loopback host", url.host)));
  }

  // The scheme is http or https by now, so a default port is known and the 0 is not used.
  VettedUrl vetted{.url = url, .host = url.host_for_connect(), .port = url.port_or_known_default().value_or(0)};
  if (url.ip) {
    // `is_ip_blocked` would refuse this address as well; the separate test gives metadata its own
    // message, whatever the flag.
    if (is_metadata_address(*url.ip)) {
      return fail(refused(fmt::format("egress refused: '{}' is a metadata/loopback host", url.host)));
    }
    if (is_ip_blocked(*url.ip, allow_private)) {
      return fail(refused(fmt::format("egress refused: {} is a private/loopback/link-local address", url.ip->to_string())));
    }
    // A literal needs no lookup and is its own only address.
    vetted.addresses.push_back(*url.ip);
    return vetted;
  }

  auto resolved = resolve_host(vetted.host);
  if (!resolved) {
    return fail(refused(fmt::format("egress refused: cannot resolve {}: {}", url.host, resolved.error().message())));
  }
  if (resolved->empty()) return fail(refused(fmt::format("egress refused: {} did not resolve", url.host)));
  // One blocked address refuses the whole name, even beside public ones: the list is not filtered,
  // so a returned `VettedUrl` holds the complete answer.
  for (const auto& text : *resolved) {
    auto address = IpAddress::parse(text);
    // An answer we cannot read is no address we could vouch for.
    if (!address || is_ip_blocked(*address, allow_private)) {
      return fail(refused(fmt::format("egress refused: {} resolves to the blocked address {}", url.host,
                                      address ? address->to_string() : text)));
    }
    vetted.addresses.push_back(*address);
  }
  return vetted;
}

Result<RedirectDecision> egress_redirect_policy(std::string_view target, const std::vector<std::string>& chain,
                                                const RedirectRules& rules) {
  // The chain includes the first URL, so with a limit of 4 a chain of four URLs may go on and one
  // of five fails. With a limit of 0 the first redirect already fails. Tested before the lookup,
  // so a spent chain costs none.
  if (chain.size() > rules.max_redirects) return fail(EngineError::ai("too many redirects"));
  auto vetted = check_egress_url(target, rules.allow_private);
  // A failed lookup stops the chain too, with its message as the refusal.
  if (!vetted) return RedirectDecision{RedirectAction::Stop, std::nullopt, vetted.error().message()};
  return RedirectDecision{RedirectAction::Follow, std::move(*vetted), std::nullopt};
}

}  // namespace corvane::net_guard
