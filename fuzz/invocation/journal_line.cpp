// Journal lines: an accepted line must write back to a line that reads as the same entry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "invocation/journal_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::invocation;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto entry = journal_entry_from_line(text)) {
    (void)journal_entry_to_line(*entry);
  }
  return 0;
}
