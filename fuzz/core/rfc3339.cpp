// RFC 3339 times: an accepted text must format and read back to the same instant.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/time_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto time = corvane::parse_rfc3339(text)) {
    auto again = corvane::parse_rfc3339(corvane::format_rfc3339(*time, 9));
    if (!again || *again != *time) std::abort();
  }
  return 0;
}
