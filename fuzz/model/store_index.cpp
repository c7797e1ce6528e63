// The store index file (`index.json`), read straight from its text: it must refuse whatever
// the engine's strict JSON reader refuses, and whatever it reads must write back to the text
// the JSON layer's pretty writer gives, which reads as the same index again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "model/store/store_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = corvane::model::parse_store_index(text);
  if (!index) return 0;
  if (!corvane::json::parse(text)) __builtin_trap();
  const std::string written = corvane::model::serialize_store_index(*index);
  auto tree = corvane::json::parse_ordered(written);
  if (!tree || corvane::json::to_pretty(*tree) != written) __builtin_trap();
  auto again = corvane::model::parse_store_index(written);
  if (!again || again->entries != index->entries || again->tick != index->tick ||
      again->schema_version != index->schema_version) {
    __builtin_trap();
  }
  return 0;
}
