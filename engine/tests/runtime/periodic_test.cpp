#include "runtime/periodic.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;

TEST(PeriodicTest, RunsRepeatedlyWithItsContextAndZeroMeansTheDefault) {
  Periodic periodic("sweep", 2ms);
  EXPECT_EQ(periodic.period(), 2ms);
  std::atomic<int> with_context{0};
  periodic.start(0s, TaskContext{TraceContext{"sweep-trace", {}, {}}}, [&](std::stop_token) {
    auto trace = current_trace_context();
    if (trace && trace->trace_id == "sweep-trace") ++with_context;
  });
  EXPECT_EQ(periodic.period(), 2ms);
  ASSERT_TRUE(eventually([&] { return with_context.load() >= 3; }));
  periodic.stop();
  EXPECT_EQ(periodic.runs(), static_cast<std::uint64_t>(with_context.load()));

  periodic.start(1h, {}, [](std::stop_token) {});
  EXPECT_EQ(periodic.period(), 1h);
  EXPECT_EQ(periodic.runs(), 0u);  // the first run is one period away
}

TEST(PeriodicTest, StopIsPromptBetweenRunsAndDuringOne) {
  auto started = std::chrono::steady_clock::now();
  {
    Periodic idle("idle", 1h);
    idle.start(0s, {}, [](std::stop_token) {});
  }  // destruction stops it
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  Periodic busy("busy", 1ms);
  std::atomic<bool> in_run{false};
  busy.start(0s, {}, [&](std::stop_token stop) {
    in_run = true;
    while (!stop.stop_requested()) std::this_thread::yield();
  });
  ASSERT_TRUE(eventually([&] { return in_run.load(); }));
  busy.stop();
  EXPECT_EQ(busy.runs(), 1u);
}

TEST(PeriodicTest, RunsThatFellBehindAreCaughtUpBackToBack) {
  // The first run takes more than seven periods; the schedule then owes several runs, which
  // come without waiting a period between them.
  Periodic periodic("catch-up", 20ms);
  std::atomic<int> runs{0};
  std::atomic<std::chrono::steady_clock::duration::rep> gap_after_slow{0};
  std::chrono::steady_clock::time_point slow_end;
  periodic.start(0s, {}, [&](std::stop_token) {
    int n = ++runs;
    if (n == 1) {
      std::this_thread::sleep_for(150ms);
      slow_end = std::chrono::steady_clock::now();
    } else if (n == 4) {
      gap_after_slow = (std::chrono::steady_clock::now() - slow_end).count();
    }
  });
  ASSERT_TRUE(eventually([&] { return runs.load() >= 4; }));
  periodic.stop();
  // Three runs after the slow one, each owed already; at the plain pace they would take 60 ms.
  EXPECT_LT(std::chrono::steady_clock::duration(gap_after_slow.load()), 40ms);
}

}  // namespace
}  // namespace corvane::runtime
