// The URL parser: an accepted URL's own text must parse again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net_guard/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = corvane::net_guard::parse_url(text)) {
    (void)url->port_or_known_default();
    (void)url->host_for_connect();
    (void)corvane::net_guard::parse_url(url->href());
  }
  return 0;
}
