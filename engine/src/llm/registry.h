#pragma once
// The model-family capability table: context window and capability flags per model family,
// looked up by model name. Built once on first use and read-only afterwards, so any thread
// may look up at any time. Every lookup has an answer: unknown names get the default.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::llm {

struct ModelCaps {
  std::uint32_t context_tokens = 32768;
  bool flag_1 = true;
  bool flag_2 = false;
  bool flag_3 = false;
  bool flag_4 = true;

  bool operator==(const ModelCaps&) const = default;
};

// What a name that matches no family gets: 32768 tokens, flags 1, 0, 0, 1.
inline constexpr ModelCaps kUnknownModelCaps{};

// The 21 family rows, keyed by exact, case-sensitive family name.
std::map<std::string, ModelCaps, std::less<>> build_model_family_table();

// Exact name, then the part before the first ":" (exact, then by family), then the whole
// name by family, then the default.
ModelCaps lookup_model_capabilities(std::string_view model);

// The family step: cuts the name at its last "-" again and again and returns the first cut
// that is a family; the uncut name itself is not tried.
std::optional<ModelCaps> match_model_family(std::string_view model);

}  // namespace corvane::llm
