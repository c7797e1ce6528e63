#pragma once
// The working memory: per key (a source of turns, "cli" for the agent loop), the last
// `kWorkingMemoryCapacity` items of what the memory contributed to recent turns, oldest first.
// Kept in memory only: never saved, loaded or cleared with the learned stores. The item record
// lives with the memory interface (published_config/state/memory_records.h).
//
// Safe from any thread: one read-write lock guards the whole table, held only for one push or
// one read.

#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "memory/seeded_table.h"
#include "published_config/state/memory_records.h"

namespace corvane::memory {

using published_config::state::kWorkingItemPattern;
using published_config::state::kWorkingItemPlaybook;
using published_config::state::kWorkingMemoryCapacity;
using published_config::state::WorkingMemoryItem;

class WorkingMemory {
 public:
  // Empty, with a freshly seeded table.
  WorkingMemory();

  // Appends `item` to the queue of `key` (created on first use), then drops items from the
  // front until at most `kWorkingMemoryCapacity` remain.
  void push_working_memory(std::string_view key, WorkingMemoryItem item);
  // Copies of the items of `key`, oldest first; none for a key never pushed to.
  std::vector<WorkingMemoryItem> items(std::string_view key) const;

  std::uint64_t table_seed() const;

 private:
  mutable std::shared_mutex lock_;
  SeededTable<std::deque<WorkingMemoryItem>> queues_;  // guarded by lock_
};

}  // namespace corvane::memory
