/*
 * Checks that a governor hands out no more permits than its budget allows, serves waiting threads
 * in the order they asked, and lets a wait be stopped. Each test first takes all the permits, so
 * the threads it starts have to wait until one is given back or a stop is requested.
 */
#include "resources/resource_governor.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace corvane::resources {
namespace {

using corvane::testing::eventually;

ResourceBudget budget_with_permits(std::size_t permits) {
  ResourceBudget budget;
  budget.cpus = 8;
  budget.cpu_permits = permits;
  return budget;
}

TEST(ResourceGovernorTest, OnePermitServesWaitersInTheOrderTheyAsked) {
  auto governor = new_resource_governor(budget_with_permits(1));
  EXPECT_EQ(governor->budget().cpu_permits, 1u);
  auto first = acquire_governor_permit(governor);
  ASSERT_TRUE(first);
  EXPECT_EQ(governor->available_permits(), 0u);

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::jthread> runs;
  for (int i = 0; i < 4; ++i) {
    // Each run asks only after the previous one is known to wait, so the asking order is fixed.
    runs.emplace_back([&, i] {
      auto permit = acquire_governor_permit(governor);
      ASSERT_TRUE(permit);
      // The lock goes before the permit does, so a run has recorded its number before the next one
      // can be served.
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    ASSERT_TRUE(eventually([&] { return governor->waiting() == static_cast<std::size_t>(i + 1); }));
  }
  EXPECT_EQ(governor->available_permits(), 0u);
  first.reset();
  for (auto& run : runs) run.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(governor->available_permits(), 1u);
}

TEST(ResourceGovernorTest, PermitsOutliveTheGovernorAndAStoppedWaitComesBackEmpty) {
  auto governor = new_resource_governor(budget_with_permits(2));
  auto a = acquire_governor_permit(governor);
  auto b = acquire_governor_permit(governor);
  ASSERT_TRUE(a && b);

  std::stop_source stop;
  std::atomic<int> outcome{-1};
  std::jthread waiter([&] { outcome = acquire_governor_permit(governor, stop.get_token()) ? 1 : 0; });
  // The stop may arrive before or during the wait; as a and b hold both permits, the result has to
  // be empty either way.
  stop.request_stop();
  ASSERT_TRUE(eventually([&] { return outcome.load() == 0; }));
  waiter.join();

  governor.reset();
  a.reset();  // gives back into a semaphore that only the permits still keep alive
  b.reset();
}

}  // namespace
}  // namespace corvane::resources
