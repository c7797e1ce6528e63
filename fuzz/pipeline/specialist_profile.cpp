// Specialist profiles: one profile read from JSON text, as catalog.db keeps it, and written back
// in its compact form, which must read back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/specialists/specialist_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto profile = corvane::pipeline::specialists::parse_specialist_profile(text);
  if (!profile) return 0;
  auto again = corvane::pipeline::specialists::parse_specialist_profile(
      corvane::pipeline::specialists::specialist_profile_json(*profile));
  if (!again || !(*again == *profile)) std::abort();
  return 0;
}
