#pragma once
// Named long-lived tasks: turns, relays, loops, the link's reader and writer.
//
// `spawn` starts `fn(stop_token)` on a thread of its own, named after the task, with
// `context` installed as its task context; nothing of the caller's context is inherited.
// The returned `Task` owns the thread: destroying it requests stop and joins, so a task never
// outlives its owner. `fn` must return soon after stop is requested. An exception that
// escapes `fn` ends the task and is logged rather than ending the process. `spawn` throws
// std::system_error when the system cannot start a thread.
//
// A `Task` is owned by one holder; `request_stop`, `is_finished` and `wait_finished_for` may
// be called from other threads while it lives.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "runtime/task_context.h"

namespace corvane::runtime {

namespace detail {

// Set when a task's function returns, for joins with a time limit.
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

// Gives the calling thread `name` (cut to what the system allows) for debuggers and `top -H`.
void name_current_thread(std::string_view name);
void log_task_exception(std::string_view name, std::exception_ptr error);

}  // namespace detail

class Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  ~Task() = default;  // the jthread requests stop and joins

  const std::string& name() const { return name_; }
  bool joinable() const { return thread_.joinable(); }
  bool request_stop() { return thread_.request_stop(); }
  std::stop_token get_stop_token() const { return thread_.get_stop_token(); }
  void join() { thread_.join(); }

  // True once the task's function has returned.
  bool is_finished() const;
  // Waits up to `limit` for the function to return; true when it has.
  bool wait_finished_for(std::chrono::steady_clock::duration limit) const;

 private:
  template <typename Fn>
  friend Task spawn(std::string name, TaskContext context, Fn fn);
  Task(std::string name, std::shared_ptr<detail::TaskDone> done) : name_(std::move(name)), done_(std::move(done)) {}

  std::string name_;
  std::shared_ptr<detail::TaskDone> done_;
  std::jthread thread_;
};

template <typename Fn>
Task spawn(std::string name, TaskContext context, Fn fn) {
  Task task(std::move(name), std::make_shared<detail::TaskDone>());
  task.thread_ = std::jthread([name = task.name_, done = task.done_, context = std::move(context),
                               fn = std::move(fn)](std::stop_token stop) mutable {
    detail::name_current_thread(name);
    {
      TaskContextScope scope(std::move(context));
      try {
        fn(std::move(stop));
      } catch (...) {
        detail::log_task_exception(name, std::current_exception());
      }
    }
    done->mark();
  });
  return task;
}

}  // namespace corvane::runtime
