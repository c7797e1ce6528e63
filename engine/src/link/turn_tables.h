#pragma once
// The objects one broker connection shares between its turns and control operations: the
// per-thread lock table and the running-turn table (the turn permits are a plain
// `runtime::FairSemaphore`). The link loop creates them per connection; turn tasks keep them
// alive (through shared_ptrs) for as long as they run. All members are safe from any thread;
// no lock is held while waiting.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "link/turn_handler.h"
#include "runtime/keyed_lock_table.h"

namespace corvane::link {

// One fair lock per conversation thread, so that turns of a thread run one after another in
// the order they asked.
using ThreadLockTable = runtime::KeyedLockTable;

// Running turns by turn id, each with the sender side of its cancel signal.
class RunningTurns {
 public:
  // Registers `signal` under `turn_id`; a signal already there is replaced and closed.
  void insert(const std::string& turn_id, std::shared_ptr<CancelSignal> signal);
  // Removes the entry of `turn_id` when it still holds `signal` (a newer turn that reused
  // the id keeps its entry).
  void remove(const std::string& turn_id, const std::shared_ptr<CancelSignal>& signal);
  // Sets the turn's signal to true; false when no turn runs under that id.
  bool cancel(const std::string& turn_id);
  // Sets every running turn's signal, as a cancel from the broker would; how many were set.
  std::size_t cancel_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<CancelSignal>, std::less<>> turns_;
};

}  // namespace corvane::link
