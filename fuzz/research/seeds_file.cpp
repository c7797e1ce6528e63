// "seeds.toml" as an operator writes it.
#include <cstdint>
#include <string_view>

#include "research/research_seeds.h"

// Parses the input as a seeds file, then runs each parsed title through research_query_terms;
// results are discarded, so only a crash, hang or sanitizer report counts as failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto seeds = corvane::research::parse_seeds_file(text)) {
    for (const auto& seed : *seeds) (void)corvane::research::research_query_terms(seed.title);
  }
  return 0;
}
