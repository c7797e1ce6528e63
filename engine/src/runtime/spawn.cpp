#include "runtime/spawn.h"

#include <pthread.h>

#include <fmt/format.h>

#include "core/status_line.h"

namespace corvane::runtime {
namespace detail {

void name_current_thread(std::string_view name) {
  // Linux allows 15 bytes plus the terminator.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

void log_task_exception(std::string_view name, std::exception_ptr error) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log_record(LogLevel::Error, "corvane_engine::runtime",
             fmt::format("task {} ended with an exception: {}", name, what));
}

}  // namespace detail

bool Task::is_finished() const {
  if (!done_) return false;
  std::lock_guard lock(done_->mutex);
  return done_->done;
}

bool Task::wait_finished_for(std::chrono::steady_clock::duration limit) const {
  if (!done_) return false;
  std::unique_lock lock(done_->mutex);
  return done_->cv.wait_for(lock, limit, [&] { return done_->done; });
}

}  // namespace corvane::runtime
