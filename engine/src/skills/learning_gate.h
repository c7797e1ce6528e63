#pragma once
// The one switch for everything the engine learns into its skill registry: counting the
// executions of selected skills and turning matured behaviour patterns into skills. Once boot
// has fixed the process's feature flags it is open when the flags are not headless and keep
// self-improving skills on; before that it is open unless `CORVANE_NO_EMBEDDED` is exactly "1"
// or "true". Reads process state only; safe from any thread.

#include <optional>

#include "published_config/engine_feature_flags.h"

namespace corvane::skills {

// The gate for the given flags (none: not fixed yet, so the environment decides).
bool skill_learning_allowed(const std::optional<published_config::EngineFeatureFlags>& flags);
// The gate for this process now.
bool skill_learning_enabled();

}  // namespace corvane::skills
