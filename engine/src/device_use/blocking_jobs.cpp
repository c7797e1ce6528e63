#include "device_use/blocking_jobs.h"

#include <memory>
#include <mutex>

namespace corvane::device_use::detail {
namespace {

// Few threads: each job is one short system call sequence.
constexpr std::size_t kBlockingThreads = 2;

}  // namespace

runtime::TaskPool* blocking_pool() {
  static std::mutex mutex;
  static std::unique_ptr<runtime::TaskPool> pool;  // guarded by mutex
  std::lock_guard lock(mutex);
  if (!pool) {
    if (auto started = runtime::TaskPool::start(kBlockingThreads)) pool = std::move(*started);
  }
  return pool.get();
}

}  // namespace corvane::device_use::detail
