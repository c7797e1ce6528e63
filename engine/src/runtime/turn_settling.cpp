/*
 * Spreads a turn's work over joinable tasks, falling back to the calling thread, and joins them at
 * the latest on destruction.
 */
#include "runtime/turn_settling.h"

#include <optional>
#include <system_error>
#include <utility>

namespace corvane::runtime {

TurnSettling::~TurnSettling() { wait(); }

void TurnSettling::start(std::string name, std::function<void()> work) {
  // The task must not hold the settling that waits for it.
  TaskContext context = current_task_context_with([](TaskContext& copy) { copy.settling.reset(); });
  std::optional<Task> task;
  try {
    // The lambda takes a copy of `work`, so the catch block can still run it when the spawn
    // throws.
    task.emplace(spawn(std::move(name), std::move(context), [work](std::stop_token) { work(); }));
  } catch (const std::system_error&) {
    work();
    return;
  }
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(*task));
}

void TurnSettling::wait() {
  std::vector<Task> tasks;
  {
    // Swapping under the lock lets the joins run without it, so they hold up no concurrent start.
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) task.join();
}

void settle_with_turn(std::string name, std::function<void()> work) {
  if (const auto& settling = current_task_context().settling) {
    settling->start(std::move(name), std::move(work));
    return;
  }
  work();
}

}  // namespace corvane::runtime
