#pragma once
// One fair lock per key, taken in the order the holders asked: turns of one conversation
// thread run one after another, and two identical state-changing actions of one mission
// iteration cannot overlap. An entry exists only while someone holds or waits for its lock,
// so the table never grows with keys that are done.
//
// Guards keep the table's state alive on their own, so they may outlive the table object.
// Every member is safe from any thread; the table's own mutex is never held while waiting.

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "runtime/fair_semaphore.h"

namespace corvane::runtime {

class KeyedLockTable {
  struct State;

 public:
  // Holds a key's lock; releasing it (or destroying it) lets the next waiter of the key in.
  class Guard {
   public:
    Guard(Guard&&) noexcept;
    Guard& operator=(Guard&&) noexcept;
    ~Guard();
    void release();

   private:
    friend class KeyedLockTable;
    Guard(std::shared_ptr<State> state, std::string key, FairSemaphore::Permit permit);

    std::shared_ptr<State> state_;
    std::string key_;
    std::optional<FairSemaphore::Permit> permit_;
  };

  KeyedLockTable();
  ~KeyedLockTable();
  KeyedLockTable(const KeyedLockTable&) = delete;
  KeyedLockTable& operator=(const KeyedLockTable&) = delete;

  // Waits behind earlier holders and waiters of `key`; none when stop is requested first.
  std::optional<Guard> lock(const std::string& key, std::stop_token stop = {});

  // Number of keys with a held or awaited lock.
  std::size_t size() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
