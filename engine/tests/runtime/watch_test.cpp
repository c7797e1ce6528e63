/*
 * Covers a value that one thread sets and others wait on, where each wait ends by a change, a
 * timeout, a stop request or a close. A reader passes the version it last saw, and a wait returns
 * a newer snapshot or nullopt.
 */
#include "runtime/watch.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;

TEST(WatchTest, WaiterSeesTheLatestValueAfterItsVersion) {
  Watch<std::string> watch("idle");
  auto start = watch.snapshot();
  EXPECT_EQ(start.value, "idle");

  std::atomic<bool> woke{false};
  std::string seen;
  std::jthread waiter([&] {
    auto next = watch.wait_changed(start.version);
    ASSERT_TRUE(next);
    seen = next->value;
    woke = true;
  });
  // Expected to time out: with nothing set since `start`, the waiter must still be blocked after
  // 20ms.
  EXPECT_FALSE(eventually([&] { return woke.load(); }, 20ms));
  watch.set("busy");
  ASSERT_TRUE(eventually([&] { return woke.load(); }));
  waiter.join();
  EXPECT_EQ(seen, "busy");

  // Several changes since the reader last looked: it gets the newest, not each step.
  watch.set("a");
  watch.set("b");
  // `start.version` is already out of date, so this returns without another set.
  auto latest = watch.wait_changed(start.version);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->value, "b");
  EXPECT_EQ(watch.wait_changed_for(latest->version, 10ms), std::nullopt);
}

TEST(WatchTest, WaitUntilValueChecksNowAndAfterChangesAndCloseEndsWaits) {
  Watch<int> watch(5);
  EXPECT_EQ(watch.wait_until_value([](int v) { return v > 1; }), 5);

  std::atomic<int> result{-1};
  // -1 means still waiting, and 0 would mean the wait ended without a value.
  std::jthread waiter([&] { result = watch.wait_until_value([](int v) { return v >= 10; }).value_or(0); });
  watch.set(7);
  watch.set(12);
  ASSERT_TRUE(eventually([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 12);

  std::stop_source stop;
  std::atomic<bool> stopped{false};
  std::jthread stoppable([&] {
    // Nothing is set while this waits, so the stop request is what ends it.
    EXPECT_EQ(watch.wait_changed(watch.snapshot().version, stop.get_token()), std::nullopt);
    stopped = true;
  });
  stop.request_stop();
  ASSERT_TRUE(eventually([&] { return stopped.load(); }));

  watch.close();
  EXPECT_EQ(watch.wait_changed(0), std::nullopt);
  // The value is 12, so without the close this predicate would wait forever.
  EXPECT_EQ(watch.wait_until_value([](int v) { return v < 0; }), std::nullopt);
}

}  // namespace
}  // namespace corvane::runtime
