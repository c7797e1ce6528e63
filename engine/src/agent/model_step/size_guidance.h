#pragma once
// What planning tells a model about its own size, and the mode words that plans and pipeline
// nodes carry. Pure; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "routing/model_caps.h"

namespace corvane::agent::model_step {

// A band's line budget: tiny 40, small 80, medium 200, large 500, extra large 900, remote
// unlimited (the largest value).
std::uint64_t model_line_budget(routing::ModelBand band);

struct ModelSizeProfile {
  routing::ModelBand band = routing::ModelBand::Medium;
  std::uint64_t line_budget = 200;
};

ModelSizeProfile model_size_profile(routing::ModelBand band);

enum class SizeClass : std::uint8_t { Small, Medium, None };

// Tiny and small give Small; medium gives Medium; the rest None.
SizeClass size_class_for_band(routing::ModelBand band);

// The two "MODEL SIZE" paragraphs, each led by two line feeds, with their line limit.
std::string small_model_size_hint(std::uint64_t lines);
std::string incremental_size_hint(std::uint64_t lines);

// The "MODEL SIZE" paragraph (two leading line feeds) for the class: Small with the budget
// when the profile's band is small and 80 otherwise, Medium with the budget when the band is
// medium and 200 otherwise, None the empty text.
std::string model_size_guidance(SizeClass size_class, const ModelSizeProfile& profile);

enum class ModeKeyword : std::uint8_t { Chat = 0, Code = 1, Plan = 2, Research = 3, None = 4 };

// Trimmed, ASCII lower-cased: "chat"; "code", "coding"; "plan", "goal", "planning"; "web",
// "search", "research"; anything else (or nothing) None.
ModeKeyword parse_mode_keyword(std::string_view text);

}  // namespace corvane::agent::model_step
