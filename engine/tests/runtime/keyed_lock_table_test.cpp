#include "runtime/keyed_lock_table.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace corvane::runtime {
namespace {

using corvane::testing::eventually;

TEST(KeyedLockTableTest, OneHolderPerKeyAndEntriesGoWhenDone) {
  KeyedLockTable table;
  auto a = table.lock("a");
  ASSERT_TRUE(a);
  // Another key is not held up.
  auto b = table.lock("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(table.size(), 2u);

  std::atomic<bool> second_holds{false};
  std::jthread waiter([&] {
    auto again = table.lock("a");
    ASSERT_TRUE(again);
    second_holds = true;
  });
  // The waiter joins the key's entry and stays out until the holder lets go.
  ASSERT_TRUE(eventually([&] { return table.size() == 2u; }));
  EXPECT_FALSE(second_holds.load());
  a->release();
  waiter.join();
  EXPECT_TRUE(second_holds.load());
  b.reset();
  EXPECT_EQ(table.size(), 0u);
}

TEST(KeyedLockTableTest, AStoppedWaiterLeavesWithoutTheLock) {
  KeyedLockTable table;
  auto held = table.lock("k");
  std::stop_source stop;
  std::optional<KeyedLockTable::Guard> waited;
  std::jthread waiter([&] { waited = table.lock("k", stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(waited);
  held.reset();
  EXPECT_EQ(table.size(), 0u);
}

// Places are served in the order they were taken, whatever order their holders start waiting
// in; a place given up, waiting or not, lets the next one in.
TEST(KeyedLockTableTest, PlacesAreServedInTheOrderTakenAndAGivenUpPlaceIsSkipped) {
  KeyedLockTable table;
  auto first = table.take_place("k");
  auto second = table.take_place("k");
  std::optional<KeyedLockTable::Place> third(table.take_place("k"));
  auto fourth = table.take_place("k");

  std::mutex mutex;
  std::vector<std::string> order;
  auto hold = [&](KeyedLockTable::Place& place, std::string name) {
    auto guard = place.wait();
    ASSERT_TRUE(guard);
    std::lock_guard lock(mutex);
    order.push_back(std::move(name));
  };
  // The later places start waiting first.
  std::jthread fourth_waiter([&] { hold(fourth, "fourth"); });
  std::jthread second_waiter([&] { hold(second, "second"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  third.reset();  // gives its place up without waiting
  std::jthread first_waiter([&] { hold(first, "first"); });
  first_waiter.join();
  second_waiter.join();
  fourth_waiter.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "fourth"}));
  EXPECT_EQ(table.size(), 0u);

  // A place whose wait is stopped leaves the line too.
  auto held = table.lock("k");
  auto stopped = table.take_place("k");
  auto after = table.take_place("k");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(stopped.wait(stop.get_token()));
  held.reset();
  EXPECT_TRUE(after.wait());
}

// A release wakes the place it serves, also when the places just before it stopped waiting,
// while many places of other keys wait too.
TEST(KeyedLockTableTest, AReleaseReachesTheNextWaiterPastPlacesThatStopped) {
  KeyedLockTable table;
  auto held = table.lock("k");
  std::vector<KeyedLockTable::Guard> others;
  std::vector<std::jthread> other_waiters;
  std::atomic<int> others_through{0};
  for (int i = 0; i < 8; ++i) {
    others.push_back(*table.lock("other-" + std::to_string(i)));
    other_waiters.emplace_back([&, i] {
      if (table.lock("other-" + std::to_string(i))) ++others_through;
    });
  }
  std::stop_source stop;
  auto stopped_a = table.take_place("k");
  auto stopped_b = table.take_place("k");
  auto last = table.take_place("k");
  std::atomic<int> stopped_left{0};
  std::jthread a([&] { stopped_left += stopped_a.wait(stop.get_token()) ? 0 : 1; });
  std::jthread b([&] { stopped_left += stopped_b.wait(stop.get_token()) ? 0 : 1; });
  std::atomic<bool> last_holds{false};
  std::jthread last_waiter([&] { last_holds = last.wait().has_value(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  a.join();
  b.join();
  EXPECT_EQ(stopped_left.load(), 2);
  EXPECT_FALSE(last_holds.load());
  held.reset();
  last_waiter.join();
  EXPECT_TRUE(last_holds.load());

  EXPECT_EQ(others_through.load(), 0);
  others.clear();
  other_waiters.clear();
  EXPECT_EQ(others_through.load(), 8);
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace corvane::runtime
