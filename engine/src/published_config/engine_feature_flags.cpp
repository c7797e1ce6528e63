/*
 * Derives the feature flags from a configuration and the environment, and keeps the first record
 * written. Computing stores nothing; the caller passes the result to write_engine_feature_flags,
 * and readers receive copies.
 */
#include "published_config/engine_feature_flags.h"

#include <memory>

#include "published_config/config_document.h"
#include "core/process_slot.h"
#include "core/seams.h"

namespace corvane::published_config {
namespace {

ProcessSlot<const EngineFeatureFlags>& flags_slot() {
  static ProcessSlot<const EngineFeatureFlags> slot;
  return slot;
}

}  // namespace

bool no_embedded_mode() {
  return env_opt_in("CORVANE_NO_EMBEDDED", {"1", "true"}, {"0", "false"});
}

EngineFeatureFlags compute_engine_feature_flags(const ResolvedConfig& config, bool approval_rules) {
  const bool no_embedded = no_embedded_mode();
  EngineFeatureFlags flags;
  // No-embedded mode overrides the configuration: headless goes on, and memory, skills and
  // research go off. Approval rules are unaffected.
  flags.headless = config.complete_headless || no_embedded;
  flags.memory = config.memory_enabled && !no_embedded;
  flags.self_improving_skills = config.self_improving_skills && !no_embedded;
  flags.embedded_research = config.embedded_research && !no_embedded;
  flags.approval_rules = approval_rules;
  return flags;
}

bool write_engine_feature_flags(const EngineFeatureFlags& flags) {
  auto mine = std::make_shared<const EngineFeatureFlags>(flags);
  // Compares pointers, not values, so a second write of equal flags still returns false.
  return flags_slot().get_or_install([&] { return mine; }) == mine;
}

std::optional<EngineFeatureFlags> engine_feature_flags() {
  auto flags = flags_slot().get();
  if (!flags) return std::nullopt;
  return *flags;
}

}  // namespace corvane::published_config
