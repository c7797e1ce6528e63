// The store index file (`index.json`): whatever parses must write back to a text that reads
// as the same index.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/store_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = corvane::model::parse_store_index(text);
  if (!index) return 0;
  auto again = corvane::model::parse_store_index(corvane::model::serialize_store_index(*index));
  if (!again || again->entries != index->entries || again->tick != index->tick ||
      again->schema_version != index->schema_version) {
    __builtin_trap();
  }
  return 0;
}
