#pragma once
// An exclusive lock on a lock file, for a read-modify-write of files that several processes
// change. The lock is an flock(2) on the open lock file: it belongs to the open file
// description, so two holders in one process exclude each other just as two processes do,
// and the system releases it when the holder exits, however it exits. The lock file itself
// stays in place and holds nothing.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/error.h"
#include "platform/atomic_file.h"
#include "platform/safe_open.h"

namespace corvane::platform {

class FileLock {
 public:
  // Opens `path` (created 0600 when missing; a symbolic link there is refused) and waits
  // until the lock is free. Io error "lock {path}: {system text}".
  static Result<FileLock> acquire(const std::filesystem::path& path);
  // The same for the file `name` inside the open folder `directory_fd`, for a caller that
  // checked the folder and must not follow a link swapped in after the check; errors name
  // `shown`, the file's path.
  static Result<FileLock> acquire_at(int directory_fd, std::string_view name, const std::filesystem::path& shown);
  // The same, but a stop request ends the wait: Io error "lock {path}: cancelled" with the
  // cause `Cancelled`. The lock is polled (every few tens of milliseconds) while another
  // holder has it, since flock offers no wait that a stop can interrupt.
  static Result<FileLock> acquire(const std::filesystem::path& path, std::stop_token stop);
  // The same without waiting: none when another holder has the lock.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);
  // The lock on a file the caller has opened itself (a lock file created exclusively, or one
  // opened read-only without creating it), without waiting: none when another holder has it.
  // The descriptor is closed with the lock.
  static OsResult<std::optional<FileLock>> try_lock(UniqueFd fd);
  // Creates `path` holding `bytes` (0600) with the returned lock held, for a record whose
  // owner is alive exactly while its lock is held: the file is written and locked under a
  // temporary name in the same folder ("{name}.{random}.tmp") and linked into place, so it
  // never appears under its name empty or unlocked. EEXIST: the name is taken; any other error
  // leaves nothing behind.
  static OsResult<FileLock> create_locked(const std::filesystem::path& path, std::string_view bytes);
  // The same for the file `name` inside the open folder `directory_fd` (AT_FDCWD: `name` is a
  // path).
  static OsResult<FileLock> create_locked_at(int directory_fd, std::string_view name, std::string_view bytes);

  // The locked file's descriptor, for a check of which file is locked (fstat) or its content.
  int descriptor() const { return fd_.get(); }

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Closing the descriptor releases the lock.
  ~FileLock() = default;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // The held lock; none when `wait` is false and another holder has it.
  static Result<std::optional<FileLock>> lock(int directory_fd, std::string_view name,
                                              const std::filesystem::path& shown, bool wait);
  UniqueFd fd_;
};

}  // namespace corvane::platform
