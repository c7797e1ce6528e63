#include "net_guard/ip_address.h"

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
  std::string owned(text);
  std::array<std::uint8_t, 16> buffer{};
  if (inet_pton(AF_INET, owned.c_str(), buffer.data()) == 1) return v4({buffer[0], buffer[1], buffer[2], buffer[3]});
  if (inet_pton(AF_INET6, owned.c_str(), buffer.data()) == 1) return v6(buffer);
  return std::nullopt;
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
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int end = i;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace corvane::net_guard
