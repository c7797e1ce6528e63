#include "device_use/blocking_jobs.h"

namespace corvane::device_use::detail {
namespace {

// Few threads: each job is one short system call sequence.
constexpr std::size_t kBlockingThreads = 2;

}  // namespace

runtime::TaskPool* blocking_pool() {
  static runtime::TaskPoolOnFirstUse pool(kBlockingThreads);
  return pool.get();
}

}  // namespace corvane::device_use::detail
