/*
 * Keeps a bounded history of selections behind one mutex, with a free function that files new
 * records into the process-wide instance.
 */
#include "invocation/subagent_selections.h"

#include <utility>

namespace corvane::invocation {

void SubAgentSelectionRing::record(SubAgentSelectionRecord record) {
  std::lock_guard lock(mutex_);
  // Dropping before appending keeps the size within `capacity_`, and as the constructor raises 0
  // to 1, the deque is never empty when popped.
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(std::move(record));
}

std::vector<SubAgentSelectionRecord> SubAgentSelectionRing::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

SubAgentSelectionRing& subagent_selection_ring() {
  // Built on first use, an initialization that C++ makes thread-safe.
  static SubAgentSelectionRing ring;
  return ring;
}

void record_subagent_selection(std::string operation_class, std::string specialist_id,
                               std::vector<std::string> near_miss_ids, float score, bool fallback) {
  subagent_selection_ring().record(SubAgentSelectionRecord{std::move(operation_class), std::move(specialist_id),
                                                           std::move(near_miss_ids), score, fallback});
}

}  // namespace corvane::invocation
