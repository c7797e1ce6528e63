// The adaptation candidate ledger's reader: whatever reads as a ledger must write back to a
// text that reads as the same ledger.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "skills/candidate_ledger_format.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ledger = skills::read_candidate_ledger(text);
  if (!ledger) return 0;
  auto again = skills::read_candidate_ledger(skills::candidate_ledger_text(*ledger));
  if (!again || *again != *ledger) __builtin_trap();
  return 0;
}
