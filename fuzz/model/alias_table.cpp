// The alias table file (`alias.json`): whatever parses must write back to a text that reads
// as the same table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/store/store_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = corvane::model::parse_alias_table(text);
  if (!table) return 0;
  auto again = corvane::model::parse_alias_table(corvane::model::serialize_alias_table(*table));
  if (!again || *again != *table) __builtin_trap();
  return 0;
}
