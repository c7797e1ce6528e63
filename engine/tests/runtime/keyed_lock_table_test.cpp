#include "runtime/keyed_lock_table.h"

#include <atomic>
#include <optional>
#include <thread>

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

}  // namespace
}  // namespace corvane::runtime
