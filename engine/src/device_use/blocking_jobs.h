#pragma once
// Device use's pool for blocking work: the driver's file and process-table system calls run
// there as jobs, and the caller waits for each job's result. Safe from any thread.

#include <exception>
#include <string>
#include <utility>

#include "core/error.h"
#include "runtime/task_pool.h"

namespace corvane::device_use {
namespace detail {
// Started at the first use; null when its threads could not start (a later call tries again).
runtime::TaskPool* blocking_pool();
}  // namespace detail

// Runs `job` (returning Result<T>) on the pool as the task `name` and returns its result. A job
// that cannot run, or ends by an exception, fails with Io "{failure_prefix}background task
// failed".
template <typename T, typename Job>
Result<T> run_blocking(std::string name, const std::string& failure_prefix, Job job) {
  auto failed = [&] { return fail(EngineError::io(failure_prefix + "background task failed")); };
  runtime::TaskPool* pool = detail::blocking_pool();
  if (pool == nullptr) return failed();
  try {
    return pool->submit(std::move(name), runtime::current_task_context(), std::move(job)).get();
  } catch (const std::exception&) {
    return failed();
  }
}

}  // namespace corvane::device_use
