#pragma once
// The daemon's loaded-model table: the models it counts as resident, each with its resident
// size, a use stamp for least-recently-used order and a pinned flag; the memory budget the
// table must stay within; and the eviction plan that admits a new model. The table is the
// daemon's bookkeeping, not a record of what the engine holds: the engine loads weights when
// it runs a model.
//
// `LoadedModelTable` is a plain value: its owner guards it (the daemon state's
// `loaded_models_mutex`). The free functions are pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace corvane::daemon_server {

struct LoadedModelEntry {
  std::string hash;
  std::uint64_t rss_bytes = 0;
  std::uint64_t last_used = 0;  // larger is more recent; every record and touch takes a new value
  bool pinned = false;          // never evicted

  bool operator==(const LoadedModelEntry&) const = default;
};

class LoadedModelTable {
 public:
  // Stamps and inserts the entry, replacing one of the same key.
  void record_loaded_model(const std::string& key, std::uint64_t rss_bytes, bool pinned);
  // Takes a new stamp (also for an absent key) and gives it to the key's entry if present.
  void touch_loaded_model(const std::string& key);
  bool is_model_loaded(const std::string& key) const;
  bool remove_loaded_model(const std::string& key);
  // Removes each present key, counting each removal as an eviction.
  void evict_loaded_models(const std::vector<std::string>& keys);
  std::vector<LoadedModelEntry> list_loaded_models() const;
  // Sum of every entry's size, pinned ones included; saturates at the largest u64.
  std::uint64_t loaded_models_rss_total() const;
  std::uint64_t evictions() const { return evictions_; }

 private:
  std::unordered_map<std::string, LoadedModelEntry> entries_;
  std::uint64_t use_counter_ = 0;
  std::uint64_t evictions_ = 0;
};

// The outcome of planning one admission.
struct NoEviction {
  bool operator==(const NoEviction&) const = default;
};
struct Evict {
  std::vector<std::string> keys;  // in eviction order
  bool operator==(const Evict&) const = default;
};
struct CannotMakeRoom {
  bool operator==(const CannotMakeRoom&) const = default;
};
struct TooLarge {
  std::uint64_t need = 0;
  std::uint64_t budget = 0;
  bool operator==(const TooLarge&) const = default;
};
using EvictionPlan = std::variant<NoEviction, Evict, CannotMakeRoom, TooLarge>;

// The fewest least-recently-used unpinned entries whose sizes cover what `need` adds beyond
// `budget`; `TooLarge` when `need` alone exceeds the budget.
EvictionPlan plan_model_evictions(std::uint64_t need, std::uint64_t budget, std::vector<LoadedModelEntry> entries);

// The memory budget: the host's memory divided by 100 (rounded down) times `memory_pct`, and
// never below `model::daemon_memory_floor_bytes()`: a tenth of a 16 GiB host (1.6 GiB) would
// refuse the 2.5 GiB chat model that every role falls back to.
std::uint64_t memory_budget_bytes(std::uint64_t host_memory_bytes, std::uint8_t memory_pct);

// Bytes as the daemon's messages write sizes: whole MB of 2^20 bytes, rounded down.
std::uint64_t whole_mb(std::uint64_t bytes);

// "model '{}' needs {} MB but the budget is {} MB — refused (external model recommended for
// heavy modalities like video)".
std::string too_large_message(std::string_view key, std::uint64_t need, std::uint64_t budget);
// "model '{}' does not fit the {} MB memory budget and no idle model can be evicted".
std::string cannot_make_room_message(std::string_view key, std::uint64_t budget);

}  // namespace corvane::daemon_server
