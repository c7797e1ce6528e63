#include "model/store/store_eviction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace corvane::model {
namespace {

constexpr std::uint64_t kGb = 1'000'000'000;

StoreEntry stored(std::string key, double gb, std::uint64_t last_used, bool pinned = false,
                  std::vector<std::string> refs = {}) {
  StoreEntry entry;
  entry.key = std::move(key);
  entry.file = entry.key + ".gguf";
  entry.size_bytes = static_cast<std::uint64_t>(gb * kGb);
  entry.pinned = pinned;
  entry.last_used = last_used;
  entry.refs = std::move(refs);
  return entry;
}

std::vector<std::string> keys_of(const std::vector<StoreEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& entry : entries) keys.push_back(entry.key);
  return keys;
}

// 6 GB in use: "old" is the least recently used but pinned, "cfg" is referenced, "kept" is
// in the keep list; "b" and "e" tie at tick 3 and are taken in index order.
StoreIndex six_gb_in_use() {
  StoreIndex index;
  index.entries = {stored("a", 2.4, 5),          stored("b", 0.5, 3),         stored("old", 1.0, 1, true),
                   stored("cfg", 1.0, 0, false, {"c1@1"}), stored("e", 0.6, 3), stored("kept", 0.5, 2)};
  return index;
}

TEST(StoreEviction, PlansByLeastRecentUseOrFails) {
  struct Case {
    const char* name;
    double needed, budget, free;
    std::vector<std::string> evicted;  // highest index position first
    std::optional<EvictionShortfall> shortfall;
  };
  const Case cases[] = {
      // total 9 fits the budget of 10, but 3 > 2 free: at least 1 GB goes, b then e (ties in index order).
      {"frees what the disk lacks", 3, 10, 2, {"e", "b"}, std::nullopt},
      {"fits already", 1, 10, 5, {}, std::nullopt},
      // total 10.5 against 10: 0.5 GB over the budget; b alone (the oldest candidate) is enough.
      {"frees what the budget lacks", 4.5, 10, 100, {"b"}, std::nullopt},
      {"takes every candidate it needs", 3.5, 7, 100, {"e", "b", "a"}, std::nullopt},
      {"a model larger than the budget", 11, 10, 100, {}, EvictionShortfall{11, 10, 0}},
      {"candidates free too little", 8, 10, 100, {}, EvictionShortfall{8, 10, 3.5}},
      {"negative figures count as nothing", -1, 10, -5, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreIndex index = six_gb_in_use();
    const StoreIndex before = index;
    auto plan = plan_store_eviction(index, {"kept"}, c.needed, c.budget, c.free);
    if (c.shortfall) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), *c.shortfall);
      EXPECT_EQ(keys_of(index.entries), keys_of(before.entries));
      continue;
    }
    ASSERT_TRUE(plan);
    EXPECT_EQ(keys_of(*plan), c.evicted);
    std::vector<std::string> left;
    for (const auto& entry : before.entries) {
      if (std::find(c.evicted.begin(), c.evicted.end(), entry.key) == c.evicted.end()) left.push_back(entry.key);
    }
    EXPECT_EQ(keys_of(index.entries), left);
  }
}

TEST(StoreEviction, ByteSumsSaturate) {
  StoreIndex index;
  index.entries = {stored("huge", 0, 1), stored("huger", 0, 2)};
  index.entries[0].size_bytes = index.entries[1].size_bytes = UINT64_MAX - 1;
  // used + needed saturates above any budget; both candidates together still cover it.
  auto plan = plan_store_eviction(index, {}, 1, 1e9, 1e12);
  ASSERT_TRUE(plan);
  EXPECT_EQ(keys_of(*plan), (std::vector<std::string>{"huge"}));
}

}  // namespace
}  // namespace corvane::model
