// The outbound URL check and the redirect policy, with the resolver seam answering from a
// fixed table of addresses (public, private, loopback, metadata, IPv6 carrying IPv4, none,
// garbage, a lookup failure) chosen by the first byte. A URL that passes must name only
// addresses the guard allows.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/seams.h"
#include "net_guard/egress_guard.h"

namespace {

using Addresses = std::vector<std::string>;

const std::array<Addresses, 12> kAnswers = {{
    {"93.184.216.34"},
    {"10.0.0.1"},
    {"127.0.0.1"},
    {"169.254.169.254"},
    {"2606:2800:220:1:248:1893:25c8:1946"},
    {"::ffff:10.0.0.1"},
    {"64:ff9b::a9fe:a9fe"},
    {},
    {"not an address"},
    {"93.184.216.34", "192.168.1.1"},
    {"fe80::1", "2001:db8::1"},
    {"0.0.0.0", "100.64.0.1"},
}};

std::size_t chosen = 0;  // the answer the resolver gives; 12 means a lookup failure

corvane::Result<Addresses> resolve(const std::string&) {
  if (chosen >= kAnswers.size()) return corvane::fail(corvane::EngineError::io("no such host"));
  return kAnswers[chosen];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static corvane::ScopedSeams seams(corvane::SeamOverrides{.resolve_host = resolve});
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  chosen = (flags >> 1) % (kAnswers.size() + 1);
  const bool allow_private = (flags & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (auto vetted = corvane::net_guard::check_egress_url(text, allow_private)) {
    for (const auto& address : vetted->addresses) {
      if (corvane::net_guard::is_ip_blocked(address, allow_private)) std::abort();
    }
    (void)vetted->pinned_resolve_entry();
  }
  std::vector<std::string> chain(flags >> 5, "https://example.com/");
  if (auto decision = corvane::net_guard::egress_redirect_policy(text, chain)) {
    if (decision->target) {
      for (const auto& address : decision->target->addresses) {
        if (corvane::net_guard::is_ip_blocked(address, false)) std::abort();
      }
    }
  }
  return 0;
}
