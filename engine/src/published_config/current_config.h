#pragma once
// The published configuration this process serves: the one home at run time for "the
// configuration as last resolved". Boot's configuration step installs what it resolved (or the
// earlier start's copy it falls back to), so every run-time reader (warm-up, roles, workers,
// the turn flow, the control views) sees it even when `config-cache.json` could not be written
// on a read-only or full home. Only a process that installed nothing for its home (a command
// other than `serve`, a fresh start) reads the cache file instead.
//
// Thread safety: every function may be called from any thread; readers share the installed
// value, which is never changed in place.

#include <memory>
#include <optional>

#include "published_config/config_document.h"

namespace corvane::published_config {

// Installs `config` as the current configuration of the engine home in effect now (none:
// nothing is resolved, and readers see no configuration rather than the file's).
void install_current_config(std::optional<ResolvedConfig> config);

// The configuration installed for the engine home in effect; when nothing was installed for
// that home, whatever `config-cache.json` holds; null when neither has one.
std::shared_ptr<const ResolvedConfig> current_published_config();

}  // namespace corvane::published_config
