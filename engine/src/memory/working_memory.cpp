#include "memory/working_memory.h"

#include <mutex>

namespace corvane::memory {

WorkingMemory::WorkingMemory() : queues_(new_seeded_table<std::deque<WorkingMemoryItem>>()) {}

void WorkingMemory::push_working_memory(std::string_view key, WorkingMemoryItem item) {
  std::unique_lock lock(lock_);
  auto found = queues_.find(key);
  if (found == queues_.end()) found = queues_.emplace(std::string(key), std::deque<WorkingMemoryItem>()).first;
  std::deque<WorkingMemoryItem>& queue = found->second;
  queue.push_back(std::move(item));
  while (queue.size() > kWorkingMemoryCapacity) queue.pop_front();
}

std::vector<WorkingMemoryItem> WorkingMemory::items(std::string_view key) const {
  std::shared_lock lock(lock_);
  auto found = queues_.find(key);
  if (found == queues_.end()) return {};
  return {found->second.begin(), found->second.end()};
}

std::uint64_t WorkingMemory::table_seed() const {
  std::shared_lock lock(lock_);
  return memory::table_seed(queues_);
}

}  // namespace corvane::memory
