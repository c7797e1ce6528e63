#pragma once
// A fixed set of worker threads for short work (parsing, hashing, small file jobs): queued
// jobs run in submission order on whichever worker is free.
//
// `submit(name, context, fn)` runs `fn()` with `context` installed as its task context (the
// submitter's own context is not carried over) and the worker named after the job (a worker
// keeps the name of its last job until the next); the returned future yields fn's result or the exception it threw. Long or blocking
// work belongs on `spawn` instead: a job that waits forever holds a worker forever.
//
// All members are safe to call from any thread. Destruction (or `shutdown`) stops taking
// jobs, lets the queued ones run, and joins the workers; it must not run on a worker.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "runtime/task_context.h"

namespace corvane::runtime {

class TaskPool {
 public:
  // Starts `threads` workers (at least one). Throws std::system_error when the system
  // cannot start a thread; `start` reports that as an error value instead.
  explicit TaskPool(std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The pool, or an Internal error "could not start the async runtime: {cause}".
  static Result<std::unique_ptr<TaskPool>> start(std::size_t threads);

  // Queues `fn`. After shutdown the job is dropped and its future reports broken_promise.
  template <typename Fn>
  auto submit(std::string name, TaskContext context, Fn fn) -> std::future<std::invoke_result_t<Fn&>> {
    using R = std::invoke_result_t<Fn&>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> result = job->get_future();
    enqueue(Job{std::move(name), std::move(context), [job] { (*job)(); }});
    return result;
  }

  void shutdown();
  std::size_t thread_count() const { return workers_.size(); }

 private:
  struct Job {
    std::string name;
    TaskContext context;
    std::function<void()> run;
  };

  void enqueue(Job job);
  void work();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// A pool kept for the process whose threads start with its first use; destroying it (at exit)
// joins them.
class TaskPoolOnFirstUse {
 public:
  explicit TaskPoolOnFirstUse(std::size_t threads) : threads_(threads) {}

  // None when the threads could not start; a later call tries again.
  TaskPool* get();

 private:
  const std::size_t threads_;
  std::mutex mutex_;
  // ---- guarded by mutex_; once set it is never replaced, so the pointer `get` hands out stays
  // valid until the process exits ----
  std::unique_ptr<TaskPool> pool_;
};

}  // namespace corvane::runtime
