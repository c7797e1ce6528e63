#include "serve/boot/boot_tasks.h"

#include <algorithm>
#include <vector>

namespace corvane::serve::boot {

BootTasks::~BootTasks() {
  std::deque<runtime::Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.request_stop();
  // The tasks join as `tasks` goes away, outside the lock.
}

void BootTasks::keep(runtime::Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

std::size_t BootTasks::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

bool BootTasks::wait_all_for(std::chrono::steady_clock::duration limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<const runtime::Task*> kept;
  {
    std::lock_guard lock(mutex_);
    for (const auto& task : tasks_) kept.push_back(&task);
  }
  for (const auto* task : kept) {
    auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    if (!task->wait_finished_for(left)) return false;
  }
  return true;
}

}  // namespace corvane::serve::boot
