#pragma once
// The runtime directory where the engine and the local model daemon meet (`daemon.sock`,
// `daemon.lock`, `daemon.log`), and the lock file that names the process starting or running
// the daemon.
//
// Who owns `daemon.lock` is decided by an exclusive flock(2) on it, not by probing the
// recorded id with kill(2): the daemon runs in its own PID namespace, where the engine's id
// means nothing (and its own id names some unrelated host process). The owner takes the flock
// before the file appears under its name, holds it for as long as it owns the file, and the
// system drops it when the owner dies; a file whose flock can be taken is stale. The file
// still records the owner's id, for `read_daemon_lock_file` and `release_pid_file_if_owned`.
// These are file-system operations without shared state in the process; safe from any thread.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"

namespace corvane::daemon {

// Where the runtime directory is, resolved anew at every call: CORVANE_RUNTIME_DIR when set and
// not blank, else the published storage path of kind "runtime", else "runtime" under the engine
// home.
std::filesystem::path runtime_dir_path();

// Where the sandbox's placeholder records live (tools/sandbox_placeholders.h): one folder for
// every engine and daemon of this user, whatever their homes and runtime folders, since a
// clean-up must see every command that holds a placeholder in a workspace they share:
// "corvane-sandbox-placeholders" in XDG_RUNTIME_DIR when that is an absolute path to an existing
// folder of this user's, else
// "/tmp/corvane-sandbox-placeholders-{uid}". Resolved anew at every call.
std::filesystem::path placeholder_records_dir();

// The runtime directory (CORVANE_RUNTIME_DIR, else the published storage path of kind
// "runtime", else "runtime" under the engine home), created with its parents and set to 0700.
// Io error "runtime directory {path}: {system text}" when it cannot be created (or is not a
// folder); "runtime folder {path} belongs to uid {n}; refusing it" when another user owns it;
// "runtime folder {path} has mode {mode} and cannot be made 0700; refusing it". A folder of
// ours found open to others is tightened with a warning on standard error.
Result<std::filesystem::path> ensure_runtime_dir();

// Creates `path` holding exactly the decimal digits of `pid` (no newline), 0600, with the
// returned lock held. The file is written and locked under a temporary name in the same
// folder and linked into place, so it never appears empty or unlocked. EEXIST: somebody holds
// the lock file; any other error leaves nothing behind.
platform::OsResult<platform::FileLock> create_pid_file(const std::filesystem::path& path, std::uint32_t pid);

struct PidLockOutcome {
  enum class Kind { Acquired, HeldBy };
  Kind kind = Kind::HeldBy;
  // HeldBy: the id the file records; 0 when it records none (a file some other program wrote).
  std::uint32_t holder = 0;
  // Acquired: the flock that makes this process the owner; keep it until the file is released.
  std::optional<platform::FileLock> lock;

  bool acquired() const { return kind == Kind::Acquired; }
};

// Takes the lock file for `pid`, replacing a stale one (a file nobody holds the flock on, whatever
// it records; re-checked to be the same file before it is removed). Io error
// "lock file {path}: {system text}" when its folder or the file cannot be created.
Result<PidLockOutcome> acquire_pid_lock_file(const std::filesystem::path& path, std::uint32_t pid);

// The id the file records: trimmed of white space, digits with one optional leading "+", within
// 32 bits; none for a missing or unreadable file, a text that is not UTF-8 or not such a number.
std::optional<std::uint32_t> read_daemon_lock_file(const std::filesystem::path& path);

// Removes the file when it records `pid`; every failure is ignored.
void release_pid_file_if_owned(const std::filesystem::path& path, std::uint32_t pid);

// Releases the lock file for `pid` when destroyed (after a failure or a cancellation just as
// after success), then lets go of the flock it holds, if any. Moved, never copied.
class PidFileGuard {
 public:
  PidFileGuard(std::filesystem::path path, std::uint32_t pid, std::optional<platform::FileLock> lock = std::nullopt)
      : path_(std::move(path)), pid_(pid), lock_(std::move(lock)) {}
  PidFileGuard(PidFileGuard&& other) noexcept;
  PidFileGuard& operator=(PidFileGuard&&) = delete;
  PidFileGuard(const PidFileGuard&) = delete;
  PidFileGuard& operator=(const PidFileGuard&) = delete;
  ~PidFileGuard();

 private:
  std::filesystem::path path_;
  std::uint32_t pid_;
  std::optional<platform::FileLock> lock_;
  bool armed_ = true;
};

}  // namespace corvane::daemon
