#pragma once
// Forking a configuration's state into a new version: the parent version's directory is
// copied into a uniquely named ".fork-tmp-" directory beside it, then renamed into place, so
// the new version appears whole or not at all, even with two engines sharing the state root.
// No lock of its own; runs once per start, before turns are served.

#include <filesystem>
#include <vector>

#include "published_config/state/lineage.h"
#include "published_config/state/state_key.h"
#include "core/error.h"

namespace corvane::published_config::state {

// Copies regular files and directories, replacing existing files. The walk never follows a
// link: the source itself is refused when it is a symbolic link ("refusing {path}: it is a
// symbolic link"), and every entry is opened relative to its directory without following;
// links and special files inside are skipped, and so are regular files with other hard links
// (their content may be a file outside the tree), which are returned. A missing source
// copies nothing. Io errors "mkdir {}: {}", "read_dir {}: {}", "dir entry: {}", "copy {}: {}";
// the copy stops at the first.
Result<std::vector<std::filesystem::path>> copy_dir_recursive(const std::filesystem::path& source,
                                                              const std::filesystem::path& target);

enum class ForkOutcome { StartedHere, NotStartedHere };

struct ForkResult {
  ForkOutcome outcome = ForkOutcome::NotStartedHere;
  // Files of the parent left out because they have other hard links.
  std::vector<std::filesystem::path> skipped_hard_links;
};

// Starts the new version from the parent's state (without its warm-up ledger) and records
// `lineage` there. A new version that exists already only gets a missing lineage written.
// A parent or new version directory that is a symbolic link, or not a directory, is refused
// ("refusing {path}: {reason}").
Result<ForkResult> fork_config_state(const ConfigStateKey& parent, const ConfigStateKey& child,
                                     const Lineage& lineage);

}  // namespace corvane::published_config::state
