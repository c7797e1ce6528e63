#pragma once
// Forking a configuration's state into a new version: the parent version's directory is
// copied into a uniquely named ".fork-tmp-" directory beside it, then renamed into place, so
// the new version appears whole or not at all, even with two engines sharing the state root.
// No lock of its own; runs once per start, before turns are served.

#include <filesystem>

#include "published_config/state/lineage.h"
#include "published_config/state/state_key.h"
#include "core/error.h"

namespace corvane::published_config::state {

// Copies regular files and directories, replacing existing files. Symbolic links and special
// files inside the source are skipped, never followed: the state tree must not pull in files
// from elsewhere. A missing source copies nothing. Io errors "mkdir {}: {}", "read_dir {}: {}",
// "dir entry: {}", "copy {}: {}"; the copy stops at the first.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

enum class ForkOutcome { StartedHere, NotStartedHere };

// Starts the new version from the parent's state (without its warm-up ledger) and records
// `lineage` there. A new version that exists already only gets a missing lineage written.
Result<ForkOutcome> fork_config_state(const ConfigStateKey& parent, const ConfigStateKey& child,
                                      const Lineage& lineage);

}  // namespace corvane::published_config::state
