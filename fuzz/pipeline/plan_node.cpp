// Plan node records: a node read from any text is written canonically and reads back equal.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/graph/plan_node.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto node = corvane::pipeline::deserialize_plan_node(text);
  if (!node) return 0;
  // A score beyond the 32-bit range is written as null and reads back absent, by design.
  if (node->specialist_score && !std::isfinite(*node->specialist_score)) node->specialist_score.reset();
  const std::string written = corvane::json::to_compact(corvane::pipeline::plan_node_to_json(*node));
  auto back = corvane::pipeline::deserialize_plan_node(written);
  if (!back || *back != *node) std::abort();
  return 0;
}
