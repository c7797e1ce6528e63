/*
 * Holds IPv4 and IPv6 addresses in one byte array, reads and prints them, and digs out the IPv4
 * addresses that IPv6 transition forms carry. The `is_v4` flag decides how the bytes are read: an
 * IPv4 address uses the first four only. The guard's range rules depend on the extraction, so a
 * form left out there is judged as plain IPv6.
 */
#include "net_guard/ip_address.h"

#include <algorithm>

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

namespace corvane::net_guard {

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> octets) {
  IpAddress address;
  address.is_v4 = true;
  std::memcpy(address.bytes.data(), octets.data(), 4);
  return address;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress address;
  address.is_v4 = false;
  address.bytes = bytes;
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // `inet_pton` needs a terminated string, which a view does not promise. It takes no brackets,
  // port or prefix length.
  std::string owned(text);
  std::array<std::uint8_t, 16> buffer{};
  if (inet_pton(AF_INET, owned.c_str(), buffer.data()) == 1) return v4({buffer[0], buffer[1], buffer[2], buffer[3]});
  if (inet_pton(AF_INET6, owned.c_str(), buffer.data()) == 1) return v6(buffer);
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 4>> IpAddress::embedded_v4() const {
  if (is_v4) return std::nullopt;
  const auto& b = bytes;
  auto zero = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  std::array<std::uint8_t, 4> tail = {b[12], b[13], b[14], b[15]};
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return tail;                       // ::ffff:0:0/96
  if (zero(0, 8) && b[8] == 0xff && b[9] == 0xff && zero(10, 12)) return tail;         // ::ffff:0:0:0/96
  if (zero(0, 12) && !(zero(12, 15) && b[15] <= 1)) return tail;                       // ::/96 but :: and ::1
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zero(4, 12)) return tail;  // 64:ff9b::/96
  // 6to4 keeps the IPv4 address right after its prefix, not in the last four bytes.
  if (b[0] == 0x20 && b[1] == 0x02) return std::array<std::uint8_t, 4>{b[2], b[3], b[4], b[5]};  // 2002::/16
  return std::nullopt;
}

std::vector<std::array<std::uint8_t, 4>> IpAddress::embedded_v4_addresses() const {
  std::vector<std::array<std::uint8_t, 4>> out;
  if (auto carried = embedded_v4()) out.push_back(*carried);
  if (is_v4) return out;
  const auto& b = bytes;
  auto zero_from = [&](int from) {
    for (int i = from; i < 16; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {  // Teredo, 2001::/32
    // Bytes 4 to 7 name the Teredo server, the last four the client with every bit inverted: a
    // stored 0x3f is 192.
    out.push_back({b[4], b[5], b[6], b[7]});
    out.push_back({static_cast<std::uint8_t>(~b[12]), static_cast<std::uint8_t>(~b[13]),
                   static_cast<std::uint8_t>(~b[14]), static_cast<std::uint8_t>(~b[15])});
  }
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0x00 && b[5] == 0x01) {
    // 64:ff9b:1::/48. Byte 8 is the reserved octet of the shorter-prefix forms.
    std::vector<std::array<std::uint8_t, 4>> forms = {{b[12], b[13], b[14], b[15]}};  // /96
    if (b[8] == 0 && zero_from(13)) forms.push_back({b[9], b[10], b[11], b[12]});      // /64
    if (b[8] == 0 && zero_from(12)) forms.push_back({b[7], b[9], b[10], b[11]});       // /56
    if (b[8] == 0 && zero_from(11)) forms.push_back({b[6], b[7], b[9], b[10]});        // /48
    // The zeros of the other forms read as 0.0.0.0 in a form the address does not use; all
    // zero, it is 0.0.0.0 in every form.
    const auto is_zero = [](const std::array<std::uint8_t, 4>& v4) { return v4 == std::array<std::uint8_t, 4>{}; };
    // If all forms are zero they stay, since an empty result would tell `is_ip_blocked` that
    // nothing is carried.
    if (!std::all_of(forms.begin(), forms.end(), is_zero)) std::erase_if(forms, is_zero);
    out.insert(out.end(), forms.begin(), forms.end());
  }
  return out;
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

std::string IpAddress::url_text() const {
  if (is_v4) return to_string();
  std::array<std::uint16_t, 8> pieces{};
  for (size_t i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best_start = -1;
  // Starting at 1 leaves a single zero piece written as 0; the strict comparison below keeps the
  // first of two equally long runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int end = i;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    // A non-zero piece leaves `end` at `i`, so the step of one keeps the loop moving.
    i = end == i ? i + 1 : end;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::"; at the start both are needed.
      out += i == 0 ? "::" : ":";
      // The loop's own increment takes the last step past the run.
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace corvane::net_guard
