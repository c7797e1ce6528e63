// The strict JSON reader over any bytes, into both value kinds; an accepted document must
// survive being written back and read again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = corvane::json::parse(text)) {
    if (!corvane::json::parse(corvane::json::to_compact(*value))) std::abort();
  }
  (void)corvane::json::parse_ordered(text);
  return 0;
}
