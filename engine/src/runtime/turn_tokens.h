#pragma once
// Turn-scoped token accounting carried in the task context: the tokens one turn has spent
// (in all and per cap key), the caps and limits the user let the turn run past, and the
// component bindings that name which component a call serves. The turn driver installs them
// for the turn; work spawned with the turn's context (a stream pump) takes them along, so
// tokens counted there land on the right turn.
//
// `TurnTokenState` is shared by reference count: work that ends after the turn's scope may
// still add to it. Every member is safe from any thread; each mutex is held for one lookup or
// update only.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/task_context.h"

namespace corvane::runtime {

class TokenCounters {
 public:
  // Adds `tokens` to the total, then to each key's counter (created at 0).
  void add(std::span<const std::string> keys, std::uint64_t tokens);
  // The counter of `key`; 0 for a key never added.
  std::uint64_t get(std::string_view key) const;
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> total_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> by_key_;  // guarded by mutex_
};

class TurnTokenState {
 public:
  TokenCounters& counters() { return counters_; }
  const TokenCounters& counters() const { return counters_; }

  bool is_approved(std::string_view approval_key) const;
  void approve(std::string approval_key);

 private:
  TokenCounters counters_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> approved_;  // guarded by mutex_
};

// (component name, component reference) pairs, in scope order.
using ComponentBindings = std::vector<std::pair<std::string, std::string>>;

// Runs the enclosed work with the running task's context plus one more component binding,
// so the token caps count the work's tokens under that component too: the bindings in scope
// (none when the task has none) with (name, reference) appended, when both are not blank
// after trimming. Restores the previous context when destroyed; like every task-context
// scope it must be destroyed on the thread that made it.
class ComponentBindingScope {
 public:
  ComponentBindingScope(std::string_view name, std::string_view reference);
  ComponentBindingScope(const ComponentBindingScope&) = delete;
  ComponentBindingScope& operator=(const ComponentBindingScope&) = delete;

 private:
  TaskContextScope scope_;
};

}  // namespace corvane::runtime
