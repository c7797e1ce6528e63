#pragma once
// The specialist catalogue: the specialists a planned turn may delegate to. Building it is
// background work started at boot; until it exists, turns run with bare personas.
//
// This engine does not build the catalogue yet: the build fails at once with a text saying
// so, and boot carries on with the bare-persona fallback. Safe from any thread.

#include <stop_token>
#include <string_view>

namespace corvane::pipeline {

inline constexpr std::string_view kSpecialistCatalogNotBuilt = "the specialist catalogue is not built yet";

// Builds the catalogue; on failure prints "specialist catalog init failed ({}) — bare-persona
// fallback" with the cause and returns.
void init_specialist_catalog(std::stop_token stop);

}  // namespace corvane::pipeline
