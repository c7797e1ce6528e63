/*
 * Keeps the bookkeeping of resident models and decides what must go before another is admitted.
 * The table stamps entries from one counter, and the planner reads those stamps as age, working on
 * a copy of the list. Planning changes nothing: the caller has to apply the returned keys through
 * `evict_loaded_models` and then record the new model.
 */
#include "daemon_server/loaded_models.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "model/builtin_role_models.h"

namespace corvane::daemon_server {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with max - b keeps the test itself from wrapping.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

void LoadedModelTable::record_loaded_model(const std::string& key, std::uint64_t rss_bytes, bool pinned) {
  ++use_counter_;
  entries_[key] = LoadedModelEntry{key, rss_bytes, use_counter_, pinned};
}

void LoadedModelTable::touch_loaded_model(const std::string& key) {
  ++use_counter_;
  // A lookup by `find` keeps a touch from creating an entry for an unknown key.
  if (auto it = entries_.find(key); it != entries_.end()) it->second.last_used = use_counter_;
}

bool LoadedModelTable::is_model_loaded(const std::string& key) const { return entries_.contains(key); }

bool LoadedModelTable::remove_loaded_model(const std::string& key) { return entries_.erase(key) > 0; }

void LoadedModelTable::evict_loaded_models(const std::vector<std::string>& keys) {
  // `erase` answers 0 or 1, so an absent or repeated key adds nothing to the count.
  for (const auto& key : keys) evictions_ += entries_.erase(key);
}

std::vector<LoadedModelEntry> LoadedModelTable::list_loaded_models() const {
  std::vector<LoadedModelEntry> list;
  list.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) list.push_back(entry);
  return list;
}

std::uint64_t LoadedModelTable::loaded_models_rss_total() const {
  std::uint64_t total = 0;
  for (const auto& [key, entry] : entries_) total = saturating_add(total, entry.rss_bytes);
  return total;
}

EvictionPlan plan_model_evictions(std::uint64_t need, std::uint64_t budget, std::vector<LoadedModelEntry> entries) {
  if (need > budget) return TooLarge{need, budget};
  std::uint64_t total = need;
  // An entry for the model being admitted, if passed in, counts on top of `need`.
  for (const auto& entry : entries) total = saturating_add(total, entry.rss_bytes);
  if (total <= budget) return NoEviction{};
  // Dropped only after the sum: pinned models use up budget but cannot be victims.
  std::erase_if(entries, [](const LoadedModelEntry& entry) { return entry.pinned; });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LoadedModelEntry& a, const LoadedModelEntry& b) { return a.last_used < b.last_used; });
  // With need 3, budget 8 and entries of 4 (oldest) and 3, the total is 10 and the excess 2;
  // evicting the 4 covers it and the 3 stays.
  const std::uint64_t excess = total - budget;
  std::uint64_t freed = 0;
  Evict plan;
  for (const auto& entry : entries) {
    if (freed >= excess) break;
    plan.keys.push_back(entry.hash);
    freed = saturating_add(freed, entry.rss_bytes);
  }
  // If all unpinned entries together free too little, the partial plan is discarded, so nothing is
  // evicted in vain.
  if (freed >= excess) return plan;
  return CannotMakeRoom{};
}

std::uint64_t memory_budget_bytes(std::uint64_t host_memory_bytes, std::uint8_t memory_pct) {
  // Dividing first keeps the product within the host's size for percentages up to 100, at the cost
  // of the remainder: 250 bytes at 10 percent gives 20, not 25.
  return std::max(host_memory_bytes / 100 * memory_pct, model::daemon_memory_floor_bytes());
}

// Rounding down means a need just above the budget can print the same number of MB as the budget.
std::uint64_t whole_mb(std::uint64_t bytes) { return bytes / 1'048'576; }

std::string too_large_message(std::string_view key, std::uint64_t need, std::uint64_t budget) {
  return fmt::format(
      "model '{}' needs {} MB but the budget is {} MB \xe2\x80\x94 refused (external model recommended for heavy "
      "modalities like video)",
      key, whole_mb(need), whole_mb(budget));
}

std::string cannot_make_room_message(std::string_view key, std::uint64_t budget) {
  return fmt::format("model '{}' does not fit the {} MB memory budget and no idle model can be evicted", key,
                     whole_mb(budget));
}

}  // namespace corvane::daemon_server
