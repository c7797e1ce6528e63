/*
 * Checks a semaphore that serves waiters in the order they asked and whose waits can end by stop,
 * time limit or close. A permit gives its unit back when released or destroyed. The tests watch
 * waiting() to know that a thread has queued before taking the next step, and compare
 * available_permits() with the starting count to find lost or doubled units.
 */
#include "runtime/fair_semaphore.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;

TEST(FairSemaphoreTest, WaitersAreServedInTheOrderTheyAsked) {
  FairSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  ASSERT_TRUE(held);

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      auto permit = semaphore.acquire();
      ASSERT_TRUE(permit);
      // Destroyed before permit, so the entry is written while the unit is still held and the next
      // waiter cannot get in first.
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Queue them one at a time so the asking order is known.
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == static_cast<size_t>(i + 1); }));
  }
  // A free unit is not for a newcomer while others queue.
  EXPECT_FALSE(semaphore.try_acquire());
  held->release();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(semaphore.available_permits(), 1u);
}

TEST(FairSemaphoreTest, AWaiterThatGivesUpLeavesTheQueueAndDoesNotBlockOthers) {
  FairSemaphore semaphore(1);
  auto held = semaphore.acquire();
  ASSERT_TRUE(held);

  std::stop_source stop;
  std::atomic<int> first{-1};
  std::jthread quitter([&] { first = semaphore.acquire(stop.get_token()) ? 1 : 0; });
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
  std::atomic<bool> second{false};
  std::jthread patient([&] { second = semaphore.acquire().has_value(); });
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 2; }));

  stop.request_stop();
  ASSERT_TRUE(eventually([&] { return first.load() == 0; }));
  // The unit is still held and the patient thread is queued, so this request times out and must
  // leave no place behind.
  EXPECT_EQ(semaphore.acquire_for(10ms), std::nullopt);
  held.reset();
  ASSERT_TRUE(eventually([&] { return second.load(); }));
  // second is set before the temporary permit is destroyed, so only the join ensures that the unit
  // is back for the counts below.
  patient.join();
  EXPECT_EQ(semaphore.waiting(), 0u);
  EXPECT_EQ(semaphore.available_permits(), 1u);
}

TEST(FairSemaphoreTest, PermitsGoBackExactlyOnceAndCloseFailsWaiters) {
  FairSemaphore semaphore(2);
  {
    auto a = semaphore.acquire();
    auto b = semaphore.try_acquire();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(semaphore.available_permits(), 0u);
    auto moved = std::move(*a);
    a.reset();  // the moved-from guard holds nothing
    EXPECT_EQ(semaphore.available_permits(), 0u);
    moved.release();
    moved.release();
    // One of two units: b still holds the other, and the repeated release added nothing.
    EXPECT_EQ(semaphore.available_permits(), 1u);
  }
  EXPECT_EQ(semaphore.available_permits(), 2u);

  auto x = semaphore.acquire();
  auto y = semaphore.acquire();
  std::atomic<int> outcome{-1};
  std::jthread waiter([&] { outcome = semaphore.acquire() ? 1 : 0; });
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
  semaphore.close();
  // x and y still hold both units, so only the close can have ended this wait.
  ASSERT_TRUE(eventually([&] { return outcome.load() == 0; }));
  EXPECT_EQ(semaphore.try_acquire(), std::nullopt);
}

// Units pass hand to hand among waiters, some of which give up or time out while a unit is on
// its way to them: none may be lost or handed out twice.
TEST(FairSemaphoreTest, UnitsHandedOverUnderChurnAreNeverLostNorDoubled) {
  constexpr int kUnits = 3;
  FairSemaphore semaphore(kUnits);
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::vector<std::jthread> workers;
  for (int worker = 0; worker < 12; ++worker) {
    workers.emplace_back([&, worker] {
      for (int round = 0; round < 300; ++round) {
        std::stop_source quit;
        std::optional<FairSemaphore::Permit> permit;
        if (round % 3 == 0) {
          permit = semaphore.acquire_for(std::chrono::microseconds(20 + worker));
        } else if (round % 3 == 1) {
          // Joined at the end of this branch, before quit goes away; its stop can land before,
          // during or after the acquire.
          std::jthread impatient([&] { quit.request_stop(); });
          permit = semaphore.acquire(quit.get_token());
        } else {
          permit = semaphore.acquire();
        }
        if (!permit) continue;
        const int now = ++holders;
        int seen = most.load();
        // Raises most to now unless another thread has already recorded more; a failed exchange
        // reloads seen.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Counted down while the permit is still held; after its return, a new holder could push
        // the count to 4 with only 3 units out.
        --holders;
      }
    });
  }
  // Joins the workers, so the totals below are final.
  workers.clear();
  EXPECT_LE(most.load(), kUnits);
  EXPECT_EQ(semaphore.waiting(), 0u);
  EXPECT_EQ(semaphore.available_permits(), static_cast<std::size_t>(kUnits));
}

}  // namespace
}  // namespace corvane::runtime
