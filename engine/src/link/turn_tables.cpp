/*
 * Maps turn ids to cancel signals under one mutex, which is released before a signal is set or
 * closed. Setting a signal runs its stop callbacks on the calling thread, and one that came back
 * to this table would otherwise deadlock.
 */
#include "link/turn_tables.h"

#include <vector>

namespace corvane::link {

void RunningTurns::insert(const std::string& turn_id, std::shared_ptr<CancelSignal> signal) {
  std::shared_ptr<CancelSignal> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = turns_[turn_id];
    replaced = std::exchange(slot, std::move(signal));
  }
  if (replaced) replaced->close();
}

void RunningTurns::remove(const std::string& turn_id, const std::shared_ptr<CancelSignal>& signal) {
  std::lock_guard lock(mutex_);
  auto it = turns_.find(turn_id);
  // Compares the signal object, not just the id: if turn "a" was replaced by a newer "a", the
  // older one's removal changes nothing.
  if (it != turns_.end() && it->second == signal) turns_.erase(it);
}

std::size_t RunningTurns::cancel_all() {
  std::vector<std::shared_ptr<CancelSignal>> signals;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, signal] : turns_) signals.push_back(signal);
  }
  for (const auto& signal : signals) signal->set(true);
  return signals.size();
}

bool RunningTurns::cancel(const std::string& turn_id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(mutex_);
    auto it = turns_.find(turn_id);
    if (it == turns_.end()) return false;
    signal = it->second;
  }
  signal->set(true);
  return true;
}

std::size_t RunningTurns::size() const {
  std::lock_guard lock(mutex_);
  return turns_.size();
}

}  // namespace corvane::link
