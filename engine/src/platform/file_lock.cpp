/*
 * Takes exclusive flock locks and hands each out as an object that owns the locked descriptor. The
 * acquiring calls go through `lock`, which opens the file and either blocks or tries once; the
 * cancellable one repeats that single try with growing pauses. `create_locked_at` instead makes a
 * fresh file under a temporary name, locks it through `try_lock`, writes the bytes and links it to
 * its final name, so the lock is held before that name exists.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/fd_io.h"
#include "core/seams.h"
#include "platform/atomic_file.h"

namespace corvane::platform {
namespace {

EngineError lock_error(const std::filesystem::path& path, int number) {
  return OsError{number}.to_engine_error(fmt::format("lock {}: {}", path.string(), os_error_text(number)));
}

}  // namespace

Result<std::optional<FileLock>> FileLock::lock(int directory_fd, std::string_view name,
                                              const std::filesystem::path& shown, bool wait) {
  const std::string file(name);
  UniqueFd fd(::openat(directory_fd, file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(lock_error(shown, errno));
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd.get(), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && !wait) return std::optional<FileLock>();
    return fail(lock_error(shown, errno));
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  return acquire_at(AT_FDCWD, path.native(), path);
}

Result<FileLock> FileLock::acquire_at(int directory_fd, std::string_view name, const std::filesystem::path& shown) {
  auto held = lock(directory_fd, name, shown, true);
  if (!held) return fail(held.error());
  // With `wait` true, `lock` never returns an empty optional, so the inner dereference is valid.
  return std::move(**held);
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, std::stop_token stop) {
  // A token that can never be stopped needs no polling, so the blocking flock serves.
  if (!stop.stop_possible()) return acquire(path);
  std::mutex mutex;
  std::condition_variable_any woken;
  auto pause = std::chrono::milliseconds(5);
  while (true) {
    // Tried before the stop is checked, so a free lock is returned even when a stop was already
    // requested.
    auto held = lock(AT_FDCWD, path.native(), path, false);
    if (!held) return fail(held.error());
    if (*held) return std::move(**held);
    std::unique_lock guard(mutex);
    // Nothing notifies: the wait ends at the pause or at a stop request.
    woken.wait_for(guard, stop, pause, [] { return false; });
    if (stop.stop_requested()) {
      return fail(EngineError::io(fmt::format("lock {}: cancelled", path.string())).with(EngineError::Cause::Cancelled));
    }
    // Successive pauses are 5, 10, 20, 40, 80 and then 100 ms, since doubling 80 is cut to the
    // limit.
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  return lock(AT_FDCWD, path.native(), path, false);
}

OsResult<std::optional<FileLock>> FileLock::try_lock(UniqueFd fd) {
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return tl::make_unexpected(OsError{errno});
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

OsResult<FileLock> FileLock::create_locked(const std::filesystem::path& path, std::string_view bytes) {
  return create_locked_at(AT_FDCWD, path.native(), bytes);
}

OsResult<FileLock> FileLock::create_locked_at(int directory_fd, std::string_view name, std::string_view bytes) {
  const std::string target(name);
  const std::string temporary = fmt::format("{}.{}.tmp", target, uuid_v4());
  UniqueFd fd(::openat(directory_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return tl::make_unexpected(OsError{errno});
  // The umask can strip bits from the mode given to openat, so the mode is set again on the
  // descriptor.
  while (::fchmod(fd.get(), 0600) != 0 && errno == EINTR) {
  }
  auto fail_with = [&](int number) -> OsResult<FileLock> {
    ::unlinkat(directory_fd, temporary.c_str(), 0);
    return tl::make_unexpected(OsError{number});
  };
  // Taken before `fd` is moved away; the number stays valid because the lock in `locked` keeps the
  // descriptor open.
  const int descriptor = fd.get();
  auto locked = try_lock(std::move(fd));
  if (!locked) return fail_with(locked.error().number);
  // Nobody else can know a fresh file of a random name.
  if (!*locked) return fail_with(EWOULDBLOCK);
  // Cleared so that a write failure which sets no errno is reported as EIO, not as a stale earlier
  // error.
  errno = 0;
  if (!write_all_fd(descriptor, bytes)) return fail_with(errno ? errno : EIO);
  // link(2) fails with EEXIST when the name is taken, which makes the creation exclusive.
  if (::linkat(directory_fd, temporary.c_str(), directory_fd, target.c_str(), 0) != 0) return fail_with(errno);
  ::unlinkat(directory_fd, temporary.c_str(), 0);
  // The flock belongs to the open file, not to a name, so linking and unlinking leave it held.
  return std::move(**locked);
}

}  // namespace corvane::platform
