#pragma once
// The built-in specialists the engine ships, in their fixed order, and the catalogue version
// they make. The engine ships none yet: the list is empty, so the live catalogue is an empty
// one and selection answers the built-in generic specialist.

#include <string_view>
#include <vector>

#include "pipeline/specialists/specialist_profile.h"

namespace corvane::pipeline::specialists {

// The version a stored catalogue must carry to be reloaded instead of rebuilt.
inline constexpr std::string_view kSpecialistCatalogVersion = "wave1-2026.06.13-2";

std::vector<SpecialistProfile> build_specialist_taxonomy();

}  // namespace corvane::pipeline::specialists
