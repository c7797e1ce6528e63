/*
 * Merges concurrent flushes of a directory by numbering the callers: whichever waiter finds no
 * flush running performs one for every number issued so far.
 */
#include "platform/directory_flushes.h"

namespace corvane::platform {

void DirectoryFlushes::flush(const std::filesystem::path& directory) {
  const std::string key = directory.lexically_normal().string();
  std::unique_lock lock(mutex_);
  Directory& entry = directories_[key];
  const std::uint64_t asked = ++entry.asked;
  ++entry.callers;
  while (entry.done < asked) {
    if (entry.flushing) {
      entry.changed.wait(lock);
      continue;
    }
    entry.flushing = true;
    // Read before unlocking, so later callers are not counted: if 2 and 3 ask while 1 flushes,
    // `done` becomes 1, and one of them then flushes for both with `covers` 3.
    const std::uint64_t covers = entry.asked;
    lock.unlock();
    try {
      flush_(directory);
    } catch (...) {
      // A flush that could not be made is ignored as a failed one is: the renames have happened.
    }
    lock.lock();
    entry.flushing = false;
    entry.done = covers;
    entry.changed.notify_all();
  }
  if (--entry.callers == 0) directories_.erase(key);
}

std::size_t DirectoryFlushes::callers(const std::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  auto found = directories_.find(directory.lexically_normal().string());
  return found == directories_.end() ? 0 : found->second.callers;
}

}  // namespace corvane::platform
