#include "runtime/ring_queue.h"

#include <deque>
#include <memory>
#include <random>

#include <gtest/gtest.h>

namespace corvane::runtime {
namespace {

// Pushes and takes in random runs, so the ring wraps, grows while wrapped, runs empty and
// gives back its array, and grows again: it must hand out exactly what a deque would.
TEST(RingQueueTest, KeepsArrivalOrderThroughWrapsGrowthAndRelease) {
  RingQueue<std::unique_ptr<int>> ring;
  std::deque<int> expected;
  std::mt19937 random(7);
  int next = 0;
  for (int round = 0; round < 2000; ++round) {
    const bool burst = round % 500 == 0;  // past the kept array size, then drained
    const int pushes = burst ? 600 : static_cast<int>(random() % 9);
    for (int i = 0; i < pushes; ++i) {
      ring.push_back(std::make_unique<int>(next));
      expected.push_back(next++);
    }
    const int takes = burst ? 600 : static_cast<int>(random() % 9);
    for (int i = 0; i < takes && !expected.empty(); ++i) {
      ASSERT_FALSE(ring.empty());
      EXPECT_EQ(*ring.take_front(), expected.front());
      expected.pop_front();
    }
    ASSERT_EQ(ring.size(), expected.size());
  }
  while (!expected.empty()) {
    EXPECT_EQ(*ring.take_front(), expected.front());
    expected.pop_front();
  }
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace corvane::runtime
