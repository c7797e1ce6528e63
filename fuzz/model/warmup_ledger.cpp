// The warm-up ledger file (`warmup-ledger.json`): whatever reads as a ledger must write back
// to a text that reads as the same ledger.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/catalog/warmup_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ledger = corvane::model::parse_warmup_ledger(text);
  if (!ledger) return 0;
  auto again = corvane::model::parse_warmup_ledger(corvane::model::serialize_warmup_ledger(*ledger));
  if (!again || *again != *ledger) __builtin_trap();
  return 0;
}
