#pragma once
// The configuration artery: the boot step that settles which published configuration this
// process serves. It resolves the configuration the account published; when none is
// published it publishes the no-published status and hands back the refusal that every turn
// is then answered with; when resolution fails otherwise it falls back to the last-good
// cached configuration, or to built-in defaults. For a resolved configuration it pulls the
// secrets into the vault. For the configuration it serves it installs what derives from it:
// the storage-path overlay, the role bindings, the feature flags, the role and loop
// selections and the media endpoint. Last it installs the configuration as last resolved
// (`ArteryOutcome::latest`) as the process's current one (`published_config/current_config`),
// which every run-time reader takes instead of reading the cache file back.
//
// Runs once per process, on the boot task, before the boot hub is built. Never fails: every
// trouble is a status line and a fallback. `CORVANE_CONFIG_APPLY` exactly "0" switches it off.

#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "published_config/config_document.h"
#include "published_config/engine_feature_flags.h"

namespace corvane::serve::boot {

// One of four shapes: (none, resolved), (none, cached), (none, none) for defaults, and
// (refusal, none) when no configuration is published. A refusal never comes with a config.
struct ArteryOutcome {
  std::optional<std::string> refusal;
  std::optional<published_config::ResolvedConfig> config;
  // Only when nothing is served (the artery off, nothing published): what `config-cache.json`
  // holds from an earlier start, for the steps that follow what the account last published.
  std::optional<published_config::ResolvedConfig> cached;

  // The configuration as last resolved: the served one, else the cached one; null for
  // neither. Later boot steps take it from here instead of reading the cache file back, which
  // a write that failed (a read-only or full home) leaves holding an older configuration.
  const published_config::ResolvedConfig* latest() const {
    if (config) return &*config;
    return cached ? &*cached : nullptr;
  }

  bool operator==(const ArteryOutcome&) const = default;
};

// `default_selector` is `serve --default=<key>` when given; it is the requested config id.
ArteryOutcome run_config_artery(const std::optional<std::string>& default_selector, std::stop_token stop = {});

// The published storage paths: `paths` when it is an object whose every member is text, else
// the empty map (absent, null, another type, or any member that is not text).
std::map<std::string, std::string> published_storage_paths(const published_config::ResolvedConfig& config);

// The flags of `config` under the current environment, `approval_rules` on when at least one
// of its approval rules is enabled.
published_config::EngineFeatureFlags artery_feature_flags(const published_config::ResolvedConfig& config);

}  // namespace corvane::serve::boot
