/*
 * Decides whether a save may replace the document now on disk. A damaged or older file is moved
 * aside, which frees its path; a file that must stay puts its path in `read_only_`, from which
 * nothing here removes it. The lock covers that set alone, not the file work.
 */
#include "memory/memory_file_guard.h"

#include <fmt/format.h>

#include "core/status_line.h"
#include "memory/memory_persistence.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"

namespace corvane::memory {

void MemoryFileGuard::damaged(const std::filesystem::path& path, std::string_view cause, std::string_view what) {
  auto aside = platform::set_unreadable_file_aside(path, cause, fmt::format("the {} start empty", what));
  if (!aside) make_read_only(path);
}

void MemoryFileGuard::unreadable(const std::filesystem::path& path, std::string_view cause, std::string_view what) {
  make_read_only(path);
  platform::warn_unreadable_file(
      path, cause, fmt::format("it is left as it is and the {} are not saved in this process", what));
}

void MemoryFileGuard::other_version(const std::filesystem::path& path, std::uint32_t version, std::string_view what) {
  // Callers pass only a version that differs from the current one; an equal one would be handled
  // as newer.
  if (version < kMemoryDocumentVersion) {
    damaged(path, fmt::format("version {}, older than version {}", version, kMemoryDocumentVersion), what);
    return;
  }
  make_read_only(path);
  status_warning_once(fmt::format("{} is of version {}, newer than this engine reads ({}); it is left as it is and the "
                                  "{} are not saved in this process",
                                  path.string(), version, kMemoryDocumentVersion, what));
}

bool MemoryFileGuard::may_write(const std::filesystem::path& path, std::string_view what, VersionOf version_of) {
  if (read_only(path)) return false;
  auto text = platform::read_file_if_exists(path);
  // A missing file and a failed read both skip the checks and leave the path writable.
  if (text && text->has_value()) {
    auto version = version_of(**text);
    if (!version) {
      damaged(path, version.error().message(), what);
    } else if (*version != kMemoryDocumentVersion) {
      other_version(path, *version, what);
    }
  }
  // Asks the set again because the calls above may have added the path.
  return !read_only(path);
}

bool MemoryFileGuard::read_only(const std::filesystem::path& path) const {
  std::lock_guard guard(lock_);
  // Paths are matched as text, so loading and saving must spell a path the same way.
  return read_only_.contains(path.string());
}

void MemoryFileGuard::make_read_only(const std::filesystem::path& path) {
  std::lock_guard guard(lock_);
  read_only_.insert(path.string());
}

}  // namespace corvane::memory
