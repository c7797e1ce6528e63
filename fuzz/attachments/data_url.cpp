// Data URLs from users' messages.
#include <cstdint>
#include <string_view>

#include "attachments/data_url.h"

// Parses the raw input once as text and drops the result, so any return value passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)corvane::attachments::parse_data_url(text);
  return 0;
}
