#pragma once
// Flushes of one directory shared by the callers that ask for them together. A caller returns
// only after a flush that started once it had asked (so every rename it made into the
// directory before asking is on disk); callers asking while a flush is under way wait for it
// and then share a single next one, instead of each flushing the directory in turn. Safe from
// any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace corvane::platform {

class DirectoryFlushes {
 public:
  using Flush = std::function<void(const std::filesystem::path&)>;
  explicit DirectoryFlushes(Flush flush) : flush_(std::move(flush)) {}

  void flush(const std::filesystem::path& directory);
  // How many callers are inside `flush` of `directory` now, the one flushing included.
  std::size_t callers(const std::filesystem::path& directory);

 private:
  struct Directory {
    std::uint64_t asked = 0;  // callers so far, numbered in the order they asked
    std::uint64_t done = 0;   // every caller up to this one has been covered by a flush
    bool flushing = false;
    std::size_t callers = 0;  // callers inside `flush` now; the entry goes when none is left
    std::condition_variable changed;
  };

  const Flush flush_;
  std::mutex mutex_;
  std::map<std::string, Directory> directories_;  // guarded by mutex_
};

}  // namespace corvane::platform
