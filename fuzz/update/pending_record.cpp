// `pending.json` as start-up reads it. A record that reads must be written back to a text
// that reads to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/staged_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto record = corvane::update::decode_pending(text)) {
    auto again = corvane::update::decode_pending(corvane::update::pending_json(*record));
    if (!again || !(*again == *record)) std::abort();
  }
  return 0;
}
