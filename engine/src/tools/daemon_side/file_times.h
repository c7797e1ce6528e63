#pragma once
// Modification times of many files, read on a few threads while the caller goes on finding
// more. One `stat` costs a few microseconds in the kernel, which for a glob over a large tree
// is most of its time; spread over threads it overlaps the walk that finds the files.
// One caller thread adds paths and finishes; the reader's own threads start with the first
// batch and are joined by `finish`.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::tools::daemon_side {

// A file's modification time (links followed), or the epoch when it cannot be read.
struct FileTime {
  std::uint32_t id = 0;  // what the caller gave with the path
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

class ParallelFileTimes {
 public:
  // At most `threads` threads of its own (none when 0: `finish` then reads every time).
  explicit ParallelFileTimes(unsigned threads);
  ~ParallelFileTimes();
  ParallelFileTimes(const ParallelFileTimes&) = delete;
  ParallelFileTimes& operator=(const ParallelFileTimes&) = delete;

  // Queues the time of `path` (a path the process can open as it is).
  void add(std::string_view path, std::uint32_t id);
  // Every queued time, in no particular order; reads the rest on the calling thread too.
  std::vector<FileTime> finish();

 private:
  struct Batch;

  void queue_current();
  void work();
  std::unique_ptr<Batch> next_batch(bool wait);

  unsigned max_threads_;
  std::unique_ptr<Batch> current_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::unique_ptr<Batch>> waiting_;  // guarded by mutex_
  std::vector<std::unique_ptr<Batch>> read_;    // guarded by mutex_
  bool closed_ = false;                         // guarded by mutex_
  std::vector<std::jthread> threads_;
};

}  // namespace corvane::tools::daemon_side
