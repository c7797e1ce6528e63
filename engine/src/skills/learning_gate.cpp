/*
 * Opens or closes skill learning: fixed flags decide alone, and headless closes it even when
 * self_improving_skills is on.
 */
#include "skills/learning_gate.h"

namespace corvane::skills {

bool skill_learning_allowed(const std::optional<published_config::EngineFeatureFlags>& flags) {
  if (flags) return !flags->headless && flags->self_improving_skills;
  return !published_config::no_embedded_mode();
}

bool skill_learning_enabled() { return skill_learning_allowed(published_config::engine_feature_flags()); }

}  // namespace corvane::skills
