// The memory governor on its own: admission at once, FIFO waits, the interactive queue served
// first while a head that does not fit holds back the rest, and waiters that give up leave
// nothing reserved.

#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "workers/worker_fixtures.h"
#include "workers/worker_governor.h"

namespace corvane::workers::testing {
namespace {

using corvane::testing::eventually;
using invocation::targets::WorkerPriority;

constexpr std::uint64_t kGovernorGiB = 1073741824;

// Admits on a thread of its own; the future holds whether it was admitted, and the lease
// lives in `lease` until the test drops it.
struct Pending {
  std::stop_source stop;
  std::optional<GovernorLease> lease;
  std::future<bool> admitted;

  Pending(std::shared_ptr<WorkerGovernor> governor, std::uint64_t bytes, WorkerPriority priority) {
    admitted = std::async(std::launch::async, [this, governor, bytes, priority] {
      lease = governor->admit("wi", bytes, priority, stop.get_token());
      return lease.has_value();
    });
  }
  ~Pending() {
    stop.request_stop();
    if (admitted.valid()) admitted.wait();
  }
  bool done() const { return admitted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

TEST(WorkerGovernor, AdmitsTheWholeBudgetAtOnce) {
  auto governor = std::make_shared<WorkerGovernor>();
  auto lease = governor->admit("wi", 4 * kGovernorGiB, WorkerPriority::Normal, {});
  ASSERT_TRUE(lease);
  EXPECT_EQ(governor->reserved(), 4 * kGovernorGiB);
  lease->release();
  EXPECT_EQ(governor->reserved(), 0u);
}

TEST(WorkerGovernor, SecondSliceWaitsForTheFirst) {
  auto governor = std::make_shared<WorkerGovernor>();
  auto first = governor->admit("wi-1", 3 * kGovernorGiB, WorkerPriority::Normal, {});
  ASSERT_TRUE(first);
  Pending second(governor, 3 * kGovernorGiB, WorkerPriority::Normal);
  ASSERT_TRUE(eventually([&] { return governor->queued() == 1; }));
  EXPECT_FALSE(second.done());
  first.reset();
  EXPECT_TRUE(second.admitted.get());
  EXPECT_EQ(governor->reserved(), 3 * kGovernorGiB);
  EXPECT_EQ(governor->queued(), 0u);
}

TEST(WorkerGovernor, InteractiveWaitsBehindAQueuedSliceThenGoesFirst) {
  auto governor = std::make_shared<WorkerGovernor>();
  auto running = governor->admit("wi-0", 2 * kGovernorGiB, WorkerPriority::Normal, {});
  Pending normal(governor, 3 * kGovernorGiB, WorkerPriority::Normal);
  ASSERT_TRUE(eventually([&] { return governor->queued() == 1; }));
  // 2 GiB would fit beside the running slice, but a queued slice is never overtaken.
  Pending interactive(governor, 2 * kGovernorGiB, WorkerPriority::Interactive);
  ASSERT_TRUE(eventually([&] { return governor->queued() == 2; }));
  EXPECT_FALSE(interactive.done());

  running.reset();
  EXPECT_TRUE(interactive.admitted.get());
  EXPECT_FALSE(normal.done()) << "3 GiB beside 2 GiB passes the budget";
  EXPECT_EQ(governor->queued(), 1u);
  interactive.lease.reset();
  EXPECT_TRUE(normal.admitted.get());
  EXPECT_EQ(governor->reserved(), 3 * kGovernorGiB);
}

TEST(WorkerGovernor, HeadThatDoesNotFitHoldsBackTheRest) {
  auto governor = std::make_shared<WorkerGovernor>();
  auto running = governor->admit("wi-0", 2 * kGovernorGiB, WorkerPriority::Normal, {});
  auto small = governor->admit("wi-1", 1 * kGovernorGiB, WorkerPriority::Normal, {});
  Pending big(governor, 3 * kGovernorGiB, WorkerPriority::Normal);
  ASSERT_TRUE(eventually([&] { return governor->queued() == 1; }));
  Pending behind(governor, 1 * kGovernorGiB, WorkerPriority::Interactive);
  ASSERT_TRUE(eventually([&] { return governor->queued() == 2; }));

  small.reset();  // 2 GiB reserved: the interactive slice is served first and fits
  EXPECT_TRUE(behind.admitted.get());
  EXPECT_FALSE(big.done());
  running.reset();
  behind.lease.reset();
  EXPECT_TRUE(big.admitted.get());
  EXPECT_EQ(governor->reserved(), 3 * kGovernorGiB);
}

TEST(WorkerGovernor, WaiterThatGivesUpLeavesNothingReserved) {
  auto governor = std::make_shared<WorkerGovernor>();
  auto running = governor->admit("wi-0", 2 * kGovernorGiB, WorkerPriority::Normal, {});
  Pending gives_up(governor, 3 * kGovernorGiB, WorkerPriority::Normal);
  ASSERT_TRUE(eventually([&] { return governor->queued() == 1; }));
  Pending behind(governor, 1 * kGovernorGiB, WorkerPriority::Normal);
  ASSERT_TRUE(eventually([&] { return governor->queued() == 2; }));

  gives_up.stop.request_stop();
  EXPECT_FALSE(gives_up.admitted.get());
  // The head that left no longer holds back the slice behind it.
  EXPECT_TRUE(behind.admitted.get());
  EXPECT_EQ(governor->reserved(), 3 * kGovernorGiB);
  running.reset();
  behind.lease.reset();
  EXPECT_EQ(governor->reserved(), 0u);
  EXPECT_EQ(governor->queued(), 0u);
}

}  // namespace
}  // namespace corvane::workers::testing
