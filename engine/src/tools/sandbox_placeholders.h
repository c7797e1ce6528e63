#pragma once
// The read-only placeholders that hold a sandboxed command's missing protected folders (see
// `bwrap_argv`). Bubblewrap leaves each placeholder's mount point behind as an empty folder in
// the workspace, which from then on would exist and be bound read-only for ever; so each run
// takes its own away when it ends, and records every protected folder it mounts in the user's
// one records folder (`daemon::placeholder_records_dir`, "{random}.json", a JSON array of
// paths), in a file it holds locked for as long as it runs. A run that ended without clearing
// (the engine or the daemon killed) leaves a record nobody holds: the next sandboxed command, in
// any workspace, takes that run's empty placeholders away before it decides which folders exist.
// A folder is taken away only while it is empty and no running command's record names it:
// removing a folder that another sandbox has mounted would unmount it there, and that command
// could then create it. So every engine and daemon of the user shares the one folder, whatever
// its home or runtime folder, a record is made under the folder's lock, and each clean-up scans
// the records under that lock right before it removes anything. What a record may make go is
// bounded: an absolute, normalised path whose last part is a protected name directly inside a
// folder with no protected name above it, removed with unlinkat(AT_REMOVEDIR) from that folder
// opened from the root without following a link; anything else a record names is left alone.
// The records folder is this user's own (0700, no folder of another user or open to others is
// read). Safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/runtime_dir.h"
#include "platform/file_lock.h"

namespace corvane::tools {

// Where the records are kept (daemon/runtime_dir.h).
using daemon::placeholder_records_dir;

// Takes away the empty placeholders of runs that ended without clearing them, and their records.
// Nothing to do (and nothing made) when no run has recorded anything; failures are ignored.
void clear_abandoned_placeholders();

// Held around each run of a command line built by `bwrap_argv`: records the line's protected
// folders (its "--remount-ro" placeholders and its read-only binds of protected folders) when
// made, and takes its empty placeholders away when it goes out of scope. A folder that is no
// longer empty is left alone. A record that cannot be made is said in a warning and the run goes
// on; its placeholders are then only cleared when it ends. Not shared between threads.
class PlaceholderMounts {
 public:
  explicit PlaceholderMounts(const std::vector<std::string>& argv);
  ~PlaceholderMounts();
  PlaceholderMounts(const PlaceholderMounts&) = delete;
  PlaceholderMounts& operator=(const PlaceholderMounts&) = delete;

 private:
  void record(const std::vector<std::string>& protected_folders);

  std::vector<std::string> mount_points_;  // the placeholders of this run
  std::string record_name_;  // in the records folder
  std::optional<platform::FileLock> record_;  // held while the run lasts
};

}  // namespace corvane::tools
