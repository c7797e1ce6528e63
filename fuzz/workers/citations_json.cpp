// Stored citation lists: any text either reads as a whole list of citations or is refused; a
// list that reads writes back as JSON that reads again to the same list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "research/search_hit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  auto citations = research::parse_citations_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!citations) return 0;
  const std::string written = json::to_compact(research::citations_to_json_value(*citations));
  auto again = research::parse_citations_json(written);
  if (!again || *again != *citations) std::abort();
  return 0;
}
