#pragma once
// The background tasks that boot starts and does not wait for (the funded-planner probe, the
// catalogue builds): named tasks that boot keeps for the life of the process instead of
// detaching them, so each can be stopped and joined when its owner goes away and none ever
// touches engine state after shutdown.
//
// One `BootTasks` belongs to the boot sequence. `keep` and the waits are safe from any thread;
// destroying it requests stop of every kept task and joins them.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <deque>

#include "runtime/spawn.h"

namespace corvane::serve::boot {

class BootTasks {
 public:
  BootTasks() = default;
  BootTasks(const BootTasks&) = delete;
  BootTasks& operator=(const BootTasks&) = delete;
  ~BootTasks();

  void keep(runtime::Task task);
  std::size_t size() const;
  // Waits up to `limit` for every kept task to finish; true when all have.
  bool wait_all_for(std::chrono::steady_clock::duration limit) const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_; a deque, so kept tasks stay in place while others are added.
  std::deque<runtime::Task> tasks_;
};

}  // namespace corvane::serve::boot
