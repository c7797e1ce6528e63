#pragma once
// Changing a file the model named, once its path has been confined to the working directory.
// Between the check and the change another process may swap a folder on the way for a link
// that leads out; every change here therefore goes through the folder that holds the file,
// opened beneath the working directory (see `platform::open_directory_beneath`), and touches
// only a name inside it. Blocking file-system work; safe from any thread.

#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/safe_open.h"

namespace corvane::tools::daemon_side {

// The folder holding `contained` (a path `contain_path_in_workspace` admitted; links inside the
// working directory resolved first), and the entry's name within it. With `follow_last_link`,
// a link the user keeps there names the file it leads to (a write changes that file); without,
// the link itself (a delete takes the link away). With `create_folders`, missing folders are
// made on the way.
struct WorkspaceEntry {
  platform::UniqueFd folder;
  std::string name;
};
platform::OsResult<WorkspaceEntry> open_workspace_entry(std::string_view working_directory, std::string_view contained,
                                                        bool create_folders, bool follow_last_link);

// Replaces the file whole (temporary file, then rename, inside its folder). An existing file
// keeps its permission bits; a new one gets `new_file`'s.
platform::OsResult<void> replace_workspace_file(std::string_view working_directory, std::string_view contained,
                                                std::string_view bytes, platform::AtomicWriteOptions new_file);

// Removing a folder with everything in it, never through a link: the platform's.
using platform::remove_tree_at;

// Whether a failure above means the way led out of the working directory (a folder became a
// link, or the path climbs out), which the tools answer as an escape.
bool leads_out_of_workspace(const platform::OsError& error);

}  // namespace corvane::tools::daemon_side
