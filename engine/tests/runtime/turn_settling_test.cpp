// Writes a served turn leaves to be settled before it is done: with a settling in the task's
// context they run beside each other and `wait` returns once all have; without one, or when no
// thread can be started, they run at once on the caller's thread.

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/spawn.h"
#include "runtime/task_context.h"
#include "runtime/turn_settling.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TurnSettlingTest, WorkOfATurnRunsSideBySideAndWaitReturnsOnceAllEnded) {
  auto settling = std::make_shared<TurnSettling>();
  TaskContextScope scope(TaskContext{.trace = TraceContext{"trc_turn", {}, {}}, .settling = settling});
  // Each work waits for the other to have started: only works that run at the same time end.
  std::latch both_started(2);
  std::atomic<int> ended{0};
  std::atomic<bool> saw_trace{true}, saw_settling{false};
  for (const char* name : {"episode", "trust-ledger"}) {
    settle_with_turn(name, [&] {
      both_started.count_down();
      both_started.wait();
      std::this_thread::sleep_for(20ms);
      const TaskContext& here = current_task_context();
      if (!here.trace || here.trace->trace_id != "trc_turn") saw_trace = false;
      if (here.settling) saw_settling = true;
      ++ended;
    });
  }
  settling->wait();
  EXPECT_EQ(ended, 2);
  EXPECT_TRUE(saw_trace) << "the work keeps the turn's context";
  EXPECT_FALSE(saw_settling) << "the work must not hold the settling that waits for it";
}

TEST(TurnSettlingTest, WithoutASettlingOrAThreadTheWorkIsDoneBeforeTheCallReturns) {
  struct Case {
    const char* name;
    bool settling;
    bool refuse_threads;
  };
  for (const Case& c : {Case{"outside a served turn", false, false}, Case{"no thread to be had", true, true}}) {
    SCOPED_TRACE(c.name);
    auto settling = c.settling ? std::make_shared<TurnSettling>() : nullptr;
    TaskContextScope scope(TaskContext{.settling = settling});
    std::optional<ScopedSpawnRefusal> refusal;
    if (c.refuse_threads) refusal.emplace();
    std::thread::id ran_on;
    settle_with_turn("episode", [&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace corvane::runtime
