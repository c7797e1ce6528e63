#pragma once
// The ring of recent sub-agent selections: what the specialist selector chose for the last
// tasks, for status views and diagnosis. The process keeps one ring of at most 512 entries;
// recording one more drops the oldest. Every function is safe from any thread (one mutex,
// held only to append or copy).

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::invocation {

inline constexpr std::size_t kSubAgentSelectionRingCapacity = 512;

struct SubAgentSelectionRecord {
  std::string operation_class;
  std::string specialist_id;
  std::vector<std::string> near_miss_ids;  // specialist ids of the runners-up, in order
  float score = 0;
  bool fallback = false;

  bool operator==(const SubAgentSelectionRecord&) const = default;
};

class SubAgentSelectionRing {
 public:
  explicit SubAgentSelectionRing(std::size_t capacity = kSubAgentSelectionRingCapacity)
      : capacity_(capacity == 0 ? 1 : capacity) {}

  void record(SubAgentSelectionRecord record);
  // Oldest first.
  std::vector<SubAgentSelectionRecord> entries() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<SubAgentSelectionRecord> entries_;  // guarded by mutex_
};

// The process-wide ring.
SubAgentSelectionRing& subagent_selection_ring();

void record_subagent_selection(std::string operation_class, std::string specialist_id,
                               std::vector<std::string> near_miss_ids, float score, bool fallback);

}  // namespace corvane::invocation
