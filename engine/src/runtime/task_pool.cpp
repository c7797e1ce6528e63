#include "runtime/task_pool.h"

#include <system_error>

#include <fmt/format.h>

#include "runtime/spawn.h"

namespace corvane::runtime {

TaskPool::TaskPool(std::size_t threads) {
  std::size_t count = threads == 0 ? 1 : threads;
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
  } catch (...) {
    shutdown();
    throw;
  }
}

TaskPool::~TaskPool() { shutdown(); }

Result<std::unique_ptr<TaskPool>> TaskPool::start(std::size_t threads) {
  try {
    return std::make_unique<TaskPool>(threads);
  } catch (const std::system_error& e) {
    return fail(EngineError::internal(fmt::format("could not start the async runtime: {}", e.what())));
  }
}

void TaskPool::enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  queued_.notify_one();
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void TaskPool::work() {
  detail::name_current_thread("corvane-pool");
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    detail::name_current_thread(job.name);
    {
      // The packaged task keeps fn's exception for the future; nothing escapes here.
      TaskContextScope scope(std::move(job.context));
      job.run();
    }
    // The thread keeps the last job's name while it waits: renaming it back and forth would
    // cost two system calls per job.
  }
}

TaskPool* TaskPoolOnFirstUse::get() {
  std::lock_guard lock(mutex_);
  if (!pool_) {
    if (auto started = TaskPool::start(threads_)) pool_ = std::move(*started);
  }
  return pool_.get();
}

}  // namespace corvane::runtime
