#pragma once
// Writes a turn starts on the way to its answer and must see finished before the turn is done:
// a served turn's episode and trust ledger are flushed to disk while its exchange is recorded,
// rather than one after the other, so the turn waits for the slowest flush instead of their sum.
//
// The turn driver puts a `TurnSettling` in the turn's task context and calls `wait` before it
// reports the turn done; `settle_with_turn` starts work on a task of its own when the running
// task has one, and runs it at once otherwise (outside a served turn, or when no thread can be
// started), so a caller that returns from it without a settling in place finds the work done.
// Safe from any thread.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/spawn.h"

namespace corvane::runtime {

class TurnSettling {
 public:
  TurnSettling() = default;
  ~TurnSettling();
  TurnSettling(const TurnSettling&) = delete;
  TurnSettling& operator=(const TurnSettling&) = delete;

  // Runs `work` on a task named `name`, with the running task's context (less this settling);
  // at once on the calling thread when no task can be started.
  void start(std::string name, std::function<void()> work);
  // Returns once every work started so far has returned.
  void wait();

 private:
  std::mutex mutex_;
  std::vector<Task> tasks_;  // guarded by mutex_
};

// `work` on the running turn's settling, or at once without one.
void settle_with_turn(std::string name, std::function<void()> work);

}  // namespace corvane::runtime
