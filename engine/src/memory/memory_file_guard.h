#pragma once
// Keeps the user's memory documents safe from the engine's own saves. A document that cannot be
// read is kept aside as "{name}.corrupt" (platform/corrupt_file.h) before its store is written
// again, so a damaged file is never replaced by an empty one; a document of a newer version
// than this engine writes is never written over: its store stays read-only for the process,
// said once. Loading reports what it found here; every save asks `may_write` first, so a file
// damaged or replaced while the engine serves is handled the same way.
//
// One per `LearningMemory`; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::memory {

class MemoryFileGuard {
 public:
  // Reads a document's text as far as the guard needs: its version (documents without one
  // count as the current version) or the reader's error.
  using VersionOf = Result<std::uint32_t> (*)(std::string_view text);

  // `path` (holding `what`, e.g. "behaviour patterns") was read but does not parse (`cause`):
  // kept aside and said. When it cannot be moved, the store becomes read-only instead.
  void damaged(const std::filesystem::path& path, std::string_view cause, std::string_view what);
  // `path` is there but could not be read at all (`cause`, such as a permission): it is left
  // as it is and the store becomes read-only, said once.
  void unreadable(const std::filesystem::path& path, std::string_view cause, std::string_view what);
  // `path` is of a version this engine does not read: a newer one makes the store read-only
  // (said once); an older one is kept aside like a damaged file.
  void other_version(const std::filesystem::path& path, std::uint32_t version, std::string_view what);
  // Before a save of `path`: false while the store is read-only or when the file there now is
  // of a newer version; a file there now that does not parse is kept aside first. A file that
  // cannot be read now is left to the write, which reports its own failure.
  bool may_write(const std::filesystem::path& path, std::string_view what, VersionOf version_of);

 private:
  bool read_only(const std::filesystem::path& path) const;
  void make_read_only(const std::filesystem::path& path);

  mutable std::mutex lock_;
  std::set<std::string> read_only_;  // guarded by lock_
};

}  // namespace corvane::memory
