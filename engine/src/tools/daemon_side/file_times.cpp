#include "tools/daemon_side/file_times.h"

#include <sys/stat.h>

#include <system_error>

namespace corvane::tools::daemon_side {

// Paths go to the threads in batches, so a thread takes the lock once per few hundred stats.
constexpr std::size_t kPathsPerBatch = 256;

struct ParallelFileTimes::Batch {
  std::string paths;                  // each path followed by a NUL
  std::vector<std::uint32_t> starts;  // where each path begins in `paths`
  std::vector<FileTime> times;        // one per path, ids given, times filled when read

  void read_times() {
    for (std::size_t i = 0; i < starts.size(); ++i) {
      struct stat info {};
      if (::stat(paths.c_str() + starts[i], &info) != 0) continue;
      times[i].seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
      times[i].nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    }
  }
};

ParallelFileTimes::ParallelFileTimes(unsigned threads) : max_threads_(threads), current_(std::make_unique<Batch>()) {}

ParallelFileTimes::~ParallelFileTimes() {
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
  }
  queued_.notify_all();
}

void ParallelFileTimes::add(std::string_view path, std::uint32_t id) {
  current_->starts.push_back(static_cast<std::uint32_t>(current_->paths.size()));
  current_->paths.append(path);
  current_->paths.push_back('\0');
  current_->times.push_back(FileTime{.id = id});
  if (current_->starts.size() == kPathsPerBatch) queue_current();
}

void ParallelFileTimes::queue_current() {
  {
    std::lock_guard guard(mutex_);
    waiting_.push_back(std::move(current_));
  }
  current_ = std::make_unique<Batch>();
  queued_.notify_one();
  if (threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      max_threads_ = 0;  // the caller's thread reads them in `finish`
    }
  }
}

std::unique_ptr<ParallelFileTimes::Batch> ParallelFileTimes::next_batch(bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) queued_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
  if (waiting_.empty()) return nullptr;
  auto batch = std::move(waiting_.front());
  waiting_.pop_front();
  return batch;
}

void ParallelFileTimes::work() {
  while (auto batch = next_batch(true)) {
    batch->read_times();
    std::lock_guard guard(mutex_);
    read_.push_back(std::move(batch));
  }
}

std::vector<FileTime> ParallelFileTimes::finish() {
  if (!current_->starts.empty()) {
    std::lock_guard guard(mutex_);
    waiting_.push_back(std::move(current_));
  }
  current_ = std::make_unique<Batch>();
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
  }
  queued_.notify_all();
  while (auto batch = next_batch(false)) {
    batch->read_times();
    std::lock_guard guard(mutex_);
    read_.push_back(std::move(batch));
  }
  threads_.clear();  // joins
  std::vector<FileTime> times;
  for (auto& batch : read_) times.insert(times.end(), batch->times.begin(), batch->times.end());
  read_.clear();
  return times;
}

}  // namespace corvane::tools::daemon_side
