#pragma once
// `EngineFeatureFlags`: the features the served configuration switches on for this process,
// computed by boot once the configuration is applied and written at most once: the first
// write wins, later writes are ignored. Readers (the approval sink, the agent loop, the
// skills engine, sub-agent runs) get none while nothing was written and apply their own
// default then. Safe from any thread.

#include <optional>

namespace corvane::published_config {

struct ResolvedConfig;

struct EngineFeatureFlags {
  bool headless = false;
  bool memory = false;
  bool self_improving_skills = false;
  bool embedded_research = false;
  bool approval_rules = false;  // at least one enabled human-approval rule

  bool operator==(const EngineFeatureFlags&) const = default;
};

// True when `CORVANE_NO_EMBEDDED` is exactly "1" or "true".
bool no_embedded_mode();

// The flags of `config` under the current environment; `approval_rules` is the caller's count
// of enabled approval rules being above zero (the rules are read by the invocation core).
EngineFeatureFlags compute_engine_feature_flags(const ResolvedConfig& config, bool approval_rules);

// Writes the process's record when it is still unwritten; true when this call wrote it.
bool write_engine_feature_flags(const EngineFeatureFlags& flags);
// The record, or none when it was never written.
std::optional<EngineFeatureFlags> engine_feature_flags();

}  // namespace corvane::published_config
