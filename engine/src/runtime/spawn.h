#pragma once
// Named long-lived tasks: turns, relays, loops, the link's reader and writer.
//
// `spawn` starts `fn(stop_token)` on a thread of its own, named after the task, with
// `context` installed as its task context; nothing of the caller's context is inherited.
// The returned `Task` owns the run: destroying it requests stop and waits until `fn` has
// returned and what it captured is destroyed, so a task never outlives its owner. `fn` must
// return soon after stop is requested. An exception that escapes `fn` ends the task and is
// logged rather than ending the process. `spawn` throws std::system_error when the system
// cannot start a thread.
//
// The threads are kept: one whose task ended parks for a while and runs the next task
// spawned, so a served turn (its task, its relay, one stream per model call) costs no thread
// creation and teardown once the engine is warm. A parked thread holds no task state: the
// task context is uninstalled and everything the task captured is destroyed before its
// `Task` sees it finished, and with many threads alive the stack pages the task touched go
// back to the system.
//
// A `Task` is owned by one holder; `request_stop`, `is_finished` and `wait_finished_for` may
// be called from other threads while it lives.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>  // callers name std::this_thread and std::jthread through this header
#include <utility>

#include "runtime/task_context.h"

namespace corvane::runtime {

namespace detail {

// Set when a task's function has returned and its captures are gone.
struct TaskDone {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void mark() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
};

// One task's work as the thread cache runs it.
struct TaskJob {
  virtual ~TaskJob() = default;
  virtual void run() = 0;
};

// Runs `job` on a parked thread, or on a new one when none is parked; throws
// std::system_error when a thread cannot be started.
void run_on_cached_thread(std::unique_ptr<TaskJob> job);

// Gives the calling thread `name` (cut to what the system allows) for debuggers and `top -H`.
void name_current_thread(std::string_view name);
void log_task_exception(std::string_view name, std::exception_ptr error);

template <typename Fn>
struct SpawnedJob final : TaskJob {
  SpawnedJob(std::string name, TaskContext context, Fn fn, std::stop_token stop,
             std::shared_ptr<TaskDone> done)
      : name(std::move(name)), context(std::move(context)), fn(std::move(fn)), stop(std::move(stop)),
        done(std::move(done)) {}

  void run() override {
    name_current_thread(name);
    {
      TaskContextScope scope(std::move(context));
      try {
        (*fn)(std::move(stop));
      } catch (...) {
        log_task_exception(name, std::current_exception());
      }
      fn.reset();  // what the task captured goes before its owner learns it finished
    }
    done->mark();
  }

  std::string name;
  TaskContext context;
  std::optional<Fn> fn;
  std::stop_token stop;
  std::shared_ptr<TaskDone> done;
};

}  // namespace detail

class Task {
 public:
  Task() = default;
  Task(Task&& other) noexcept;
  Task& operator=(Task&& other) noexcept;
  ~Task();

  const std::string& name() const { return name_; }
  // True until the task was joined (or moved from).
  bool joinable() const { return done_ != nullptr && !joined_; }
  bool request_stop() { return stop_.request_stop(); }
  std::stop_token get_stop_token() const { return stop_.get_token(); }
  // Waits until the function returned; the task is no longer joinable after.
  void join();

  // True once the task's function has returned.
  bool is_finished() const;
  // Waits up to `limit` for the function to return; true when it has.
  bool wait_finished_for(std::chrono::steady_clock::duration limit) const;

 private:
  template <typename Fn>
  friend Task spawn(std::string name, TaskContext context, Fn fn);
  Task(std::string name, std::shared_ptr<detail::TaskDone> done)
      : name_(std::move(name)), done_(std::move(done)), stop_() {}

  std::string name_;
  std::shared_ptr<detail::TaskDone> done_;
  std::stop_source stop_{std::nostopstate};
  bool joined_ = false;
};

// Test seam: until destroyed, every `spawn` throws std::system_error (EAGAIN, "Resource
// temporarily unavailable") as when the system has no thread to give. Process-wide; scopes
// nest.
class ScopedSpawnRefusal {
 public:
  ScopedSpawnRefusal();
  ~ScopedSpawnRefusal();
  ScopedSpawnRefusal(const ScopedSpawnRefusal&) = delete;
  ScopedSpawnRefusal& operator=(const ScopedSpawnRefusal&) = delete;
};

template <typename Fn>
Task spawn(std::string name, TaskContext context, Fn fn) {
  Task task(std::move(name), std::make_shared<detail::TaskDone>());
  try {
    detail::run_on_cached_thread(std::make_unique<detail::SpawnedJob<Fn>>(
        task.name_, std::move(context), std::move(fn), task.stop_.get_token(), task.done_));
  } catch (...) {
    task.done_.reset();  // nothing runs, so nothing to wait for
    throw;
  }
  return task;
}

}  // namespace corvane::runtime
