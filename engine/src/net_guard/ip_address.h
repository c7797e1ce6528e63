#pragma once
// An IPv4 or IPv6 address as raw bytes, with the text forms the engine reads (resolver
// output, URL hosts) and writes (dotted decimal; RFC 5952 for IPv6, IPv4-mapped addresses
// with a dotted tail). A plain value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace corvane::net_guard {

struct IpAddress {
  bool is_v4 = true;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  static IpAddress v4(std::array<std::uint8_t, 4> octets);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
  // Strict textual forms only (dotted quad with four decimal parts, or IPv6 without brackets).
  static std::optional<IpAddress> parse(std::string_view text);

  std::array<std::uint8_t, 4> v4_octets() const { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }
  // The IPv4 address an IPv6 address carries and reaches: IPv4-mapped (::ffff:a.b.c.d),
  // IPv4-translated (::ffff:0:a.b.c.d), IPv4-compatible (::a.b.c.d, but not :: or ::1),
  // NAT64 (64:ff9b::a.b.c.d) and 6to4 (2002:aabb:ccdd::/48). None for other addresses and
  // for IPv4 addresses themselves.
  std::optional<std::array<std::uint8_t, 4>> embedded_v4() const;
  // Every IPv4 address the IPv6 address may lead to: `embedded_v4`'s, Teredo's server (bits
  // 32-63 of 2001::/32) and client (the last 32 bits, inverted), and a local-use NAT64
  // prefix's (64:ff9b:1::/48) in each place a translator of that prefix may put it: after a
  // /96 prefix, or after a /48, /56 or /64 one where the address ends in zeros. Empty when
  // it carries none.
  std::vector<std::array<std::uint8_t, 4>> embedded_v4_addresses() const;
  std::string to_string() const;
  // The form the URL standard serialises an address host in, without brackets: dotted
  // decimal, or IPv6 as eight hexadecimal pieces with the first longest run of two or more
  // zero pieces written "::" and no dotted tail ("::ffff:c0a8:1").
  std::string url_text() const;

  bool operator==(const IpAddress&) const = default;
};

}  // namespace corvane::net_guard
