// The role bindings reader over all three forms: the text as roles.json (current or first
// generation), as segments.json, and as one model reference. Whatever reads must write back
// to a text that reads as the same table or reference.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "routing/role_bindings.h"

using namespace corvane;

namespace {

void check_round_trip(const routing::SegmentConfig& table) {
  auto again = routing::parse_segment_config(routing::serialize_segment_config(table));
  if (!again || *again != table) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip(routing::read_role_bindings(text, std::nullopt).table);
  check_round_trip(routing::read_role_bindings(std::nullopt, text).table);
  if (auto ref = model::parse_model_ref(text)) {
    auto again = model::parse_model_ref(json::to_compact(model::model_ref_to_json(*ref)));
    if (!again || *again != *ref) __builtin_trap();
  }
  return 0;
}
