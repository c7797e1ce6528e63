/*
 * File operations beneath the update queue: read and classify, lock, set aside, replace whole,
 * append. A queue's writer holds the path's mutex from its read to its write, tries an append when
 * the new text only extends the old, and falls back to the whole write when that fails. The mutex
 * orders writers within this process, while the `flock` in the append holds off readers that take
 * the shared lock. Failures come back as a state or false for the caller to act on.
 */
#include "agent/learning/memory_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/fd_io.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"

namespace corvane::agent::learning {
namespace {

constexpr std::string_view kMemoryFileLog = "corvane_engine::agent::memory_file";

}  // namespace

MemoryFileRead read_memory_file(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path, platform::ReadLock::Shared);
  // Two levels: no outer value is a failed read, an empty inner one a file that is not there. They
  // must stay apart, because a missing file starts empty while an unreadable one is set aside
  // first.
  if (!bytes) return {MemoryFileRead::State::Unreadable, {}};
  if (!bytes->has_value()) return {MemoryFileRead::State::Missing, {}};
  if (!is_valid_utf8(**bytes)) return {MemoryFileRead::State::Unreadable, {}};
  return {MemoryFileRead::State::Read, std::move(**bytes)};
}

std::unique_lock<std::mutex> lock_memory_file(const std::filesystem::path& path) {
  // One mutex per file, kept for the life of the process: there are only a handful of files.
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(table_mutex);
    // Normalised by spelling alone, so "a/./b" and "a/b" share a mutex, but a relative and an
    // absolute path to one file do not.
    auto& slot = locks[path.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  // Locked after the table's guard is gone, so waiting for one file does not hold up lookups of
  // others. The pointer stays valid because entries are never erased.
  return std::unique_lock<std::mutex>(*lock);
}

bool set_memory_file_aside(const std::filesystem::path& path, std::string_view cause, std::string_view instead) {
  return platform::set_unreadable_file_aside(path, cause, instead).has_value();
}

bool write_memory_file(const std::filesystem::path& path, std::string_view bytes, bool directory_flush,
                       bool last_write_flushed) {
  if (auto dir = config::ensure_dir(path.parent_path()); !dir) {
    log_warn(kMemoryFileLog, fmt::format("[memory] {} (fail-soft)", dir.error().message()));
    return false;
  }
  // Rewritten at every finished turn: exchanged with a spare kept beside it, read locked.
  const platform::AtomicWriteOptions options{.mode = 0600,
                                             .directory_flush = directory_flush,
                                             .swap_with_spare = true,
                                             .spare_exchange_flushed = last_write_flushed};
  if (auto written = platform::write_file_atomic(path, bytes, options); !written) {
    log_warn(kMemoryFileLog, fmt::format("[memory] {} (fail-soft)", written.error().message()));
    return false;
  }
  return true;
}

bool append_memory_file(const std::filesystem::path& path, std::string_view bytes) {
  // Without O_CREAT a missing file fails here and is left to the whole write. O_NOFOLLOW refuses a
  // symbolic link as the last component, and O_NONBLOCK keeps a pipe without a reader from hanging
  // the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    log_warn(kMemoryFileLog, fmt::format("[memory] append {}: {} (written whole instead)", path.string(),
                                         os_error_text(errno)));
    return false;
  }
  // Readers hold a shared lock while they read: none sees half a line.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Measured under the lock, as the length to cut back to: if 40 of 100 bytes reach a 1000-byte
  // file, it returns to 1000. A failed flush is undone the same way.
  const auto size_before = ::lseek(fd, 0, SEEK_END);
  bool done = write_all_fd(fd, bytes);
  while (done && ::fsync(fd) != 0) {
    if (errno != EINTR) done = false;
  }
  // A write cut short leaves no part of its line behind for the whole write that follows.
  if (!done && size_before >= 0) (void)::ftruncate(fd, size_before);
  const int saved = errno;
  ::close(fd);
  if (!done) {
    log_warn(kMemoryFileLog, fmt::format("[memory] append {}: {} (written whole instead)", path.string(),
                                         os_error_text(saved)));
  }
  return done;
}

}  // namespace corvane::agent::learning
