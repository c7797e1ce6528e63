// Plan state files: whatever reads as a state is written back and reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/graph/plan_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::pipeline;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = parse_plan_state(text);
  if (!state) return 0;
  auto back = parse_plan_state(corvane::json::to_pretty(plan_state_json(*state)));
  if (!back || *back != *state) std::abort();
  return 0;
}
