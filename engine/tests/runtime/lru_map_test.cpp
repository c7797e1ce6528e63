#include "runtime/lru_map.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::runtime {
namespace {

TEST(LruMap, ForgetsTheLeastRecentlyUsedWhenFull) {
  LruMap<std::string, int> map(2);
  EXPECT_EQ(map.exchange("a", 1), std::nullopt);
  EXPECT_EQ(map.exchange("b", 2), std::nullopt);
  EXPECT_EQ(map.exchange("a", 3), 1);  // "a" is now the most recent
  EXPECT_EQ(map.exchange("c", 4), std::nullopt);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.peek("b"), std::nullopt);
  EXPECT_EQ(map.peek("a"), 3);
  EXPECT_EQ(map.peek("c"), 4);
  // Peeking does not refresh: "a" goes next.
  map.exchange("d", 5);
  EXPECT_EQ(map.peek("a"), std::nullopt);
  EXPECT_EQ((LruMap<int, int>(0).capacity()), 1u);
}

TEST(LruMap, ReadingWithGetRefreshes) {
  LruMap<std::string, int> map(2);
  map.exchange("a", 1);
  map.exchange("b", 2);
  EXPECT_EQ(map.get("a"), 1);  // "b" is now the least recent
  EXPECT_EQ(map.get("x"), std::nullopt);
  map.exchange("c", 3);
  EXPECT_EQ(map.peek("b"), std::nullopt);
  EXPECT_EQ(map.peek("a"), 1);
}

}  // namespace
}  // namespace corvane::runtime
