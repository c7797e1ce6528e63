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
#include "runtime/fair_semaphore.h"

namespace corvane::link {

// One fair lock per conversation thread, so that turns of a thread run one after another in
// the order they asked. An entry exists only while a turn holds or waits for its lock.
class ThreadLockTable {
  struct State;

 public:
  // Holds a thread's lock; releasing it (or destroying it) lets the next turn of the thread in.
  class Guard {
   public:
    Guard(Guard&&) noexcept;
    Guard& operator=(Guard&&) noexcept;
    ~Guard();
    void release();

   private:
    friend class ThreadLockTable;
    Guard(std::shared_ptr<State> state, std::string thread_id, runtime::FairSemaphore::Permit permit);

    std::shared_ptr<State> state_;
    std::string thread_id_;
    std::optional<runtime::FairSemaphore::Permit> permit_;
  };

  ThreadLockTable();
  ~ThreadLockTable();
  ThreadLockTable(const ThreadLockTable&) = delete;
  ThreadLockTable& operator=(const ThreadLockTable&) = delete;

  // Waits behind earlier turns of `thread_id`; none when stop is requested first.
  std::optional<Guard> lock(const std::string& thread_id, std::stop_token stop = {});

  // Number of threads with a held or awaited lock.
  std::size_t size() const;

 private:
  std::shared_ptr<State> state_;
};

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
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<CancelSignal>, std::less<>> turns_;
};

}  // namespace corvane::link
