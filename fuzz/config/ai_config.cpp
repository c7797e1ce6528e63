// "ai-config.toml" as a user writes it.
#include <cstdint>
#include <string_view>

#include "config/ai_config.h"

// Parses the input as config text and plans the threshold line only from a config that was
// accepted; rejected text ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = corvane::config::parse_ai_config(text)) {
    (void)corvane::config::plan_gate_threshold_line(config->complexity);
  }
  return 0;
}
