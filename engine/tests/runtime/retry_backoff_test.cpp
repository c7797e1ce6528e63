// The back-off of failing attempts: each failure doubles the wait up to its ceiling, an attempt
// is due only once the wait passed, and a reset starts over.

#include "runtime/retry_backoff.h"

#include <chrono>

#include <gtest/gtest.h>

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

TEST(RetryBackoffTest, WaitsDoubleUpToTheCeilingAndAResetStartsOver) {
  RetryBackoff backoff;
  auto now = RetryBackoff::Clock::time_point(1h);
  EXPECT_TRUE(backoff.due(now)) << "nothing failed yet";
  const std::chrono::seconds expected[] = {30s, 60s, 120s, 240s, 480s, 600s, 600s};
  for (const auto wait : expected) {
    EXPECT_EQ(backoff.failed(now), wait);
    EXPECT_FALSE(backoff.due(now + wait - 1s)) << wait.count();
    EXPECT_EQ(backoff.remaining(now + wait - 1s), 1s) << wait.count();
    now += wait;
    EXPECT_TRUE(backoff.due(now)) << wait.count();
    EXPECT_EQ(backoff.remaining(now), RetryBackoff::Clock::duration::zero());
  }
  backoff.reset();
  EXPECT_TRUE(backoff.due(now));
  EXPECT_EQ(backoff.failed(now), 30s);
}

}  // namespace
}  // namespace corvane::runtime
