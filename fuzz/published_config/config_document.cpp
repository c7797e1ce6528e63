// The published configuration document and the sealed reply wrapper around it. A document
// that reads must write a text that reads back to the same document.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "published_config/config_document.h"

namespace published_config = corvane::published_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = published_config::read_resolved_config(text)) {
    auto again = published_config::read_resolved_config(published_config::write_resolved_config(*config));
    if (!again || !(*again == *config)) std::abort();
  }
  (void)published_config::read_wrapper(text);
  return 0;
}
