#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/status_line.h"
#include "runtime/spawn.h"
#include "runtime/task_context.h"
#include "runtime/task_pool.h"
#include "support/eventually.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;

TaskContext context_with_trace(std::string trace_id) { return TaskContext{TraceContext{std::move(trace_id), {}, {}}}; }

std::optional<std::string> trace_id_here() {
  auto trace = current_trace_context();
  return trace ? std::optional(trace->trace_id) : std::nullopt;
}

TEST(TaskContextTest, ContextIsNotVisibleInAnotherTaskUnlessHandedOver) {
  TaskContextScope mine(context_with_trace("caller"));
  ASSERT_EQ(trace_id_here(), "caller");

  std::optional<std::string> in_bare = "unset";
  std::optional<std::string> in_given;
  spawn("bare", {}, [&](std::stop_token) { in_bare = trace_id_here(); }).join();
  spawn("given", context_with_trace("handed"), [&](std::stop_token) { in_given = trace_id_here(); }).join();
  EXPECT_EQ(in_bare, std::nullopt);
  EXPECT_EQ(in_given, "handed");

  // One worker: a job must not see the context the previous job ran with.
  TaskPool pool(1);
  auto first = pool.submit("first", context_with_trace("job-1"), [] { return trace_id_here(); });
  auto second = pool.submit("second", {}, [] { return trace_id_here(); });
  EXPECT_EQ(first.get(), "job-1");
  EXPECT_EQ(second.get(), std::nullopt);
  EXPECT_EQ(trace_id_here(), "caller");
}

TEST(SpawnTest, TaskIsNamedStopsOnRequestAndJoinsWhenDropped) {
  std::string name;
  std::atomic<bool> running{false};
  std::atomic<bool> saw_stop{false};
  {
    Task task = spawn("relay-reader-with-long-name", {}, [&](std::stop_token stop) {
      char buffer[32] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      name = buffer;
      running = true;
      while (!stop.stop_requested()) std::this_thread::yield();
      saw_stop = true;
    });
    EXPECT_EQ(task.name(), "relay-reader-with-long-name");
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    EXPECT_FALSE(task.is_finished());
    EXPECT_FALSE(task.wait_finished_for(1ms));
  }  // dropping the handle requests stop and joins
  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(name, "relay-reader-wi");  // cut to the 15 bytes the system keeps
}

TEST(TaskPoolTest, EachJobRunsUnderItsOwnNameWhateverRanBefore) {
  // A worker is renamed only when the name changes; a run of equal names and a change back
  // must each still show the job's own name.
  auto thread_name = [] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  };
  TaskPool pool(1);
  const std::vector<std::string> names = {"alpha", "alpha", "beta", "alpha", "a-name-cut-to-fifteen", "a-name-cut-to-fifteen-too"};
  std::vector<std::future<std::string>> seen;
  for (const auto& name : names) seen.push_back(pool.submit(name, {}, thread_name));
  const std::vector<std::string> expected = {"alpha", "alpha", "beta", "alpha", "a-name-cut-to-f", "a-name-cut-to-f"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(seen[i].get(), expected[i]) << names[i];
}

TEST(SpawnTest, AnEscapingExceptionEndsOnlyThatTaskAndIsLogged) {
  ScopedLogCapture logs;
  Task task = spawn("doomed", {}, [](std::stop_token) { throw std::runtime_error("socket gone"); });
  ASSERT_TRUE(task.wait_finished_for(10s));
  task.join();
  auto entries = logs.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "task doomed ended with an exception: socket gone");
}

// A thread whose task ended runs the next task spawned, and nothing of the first task is
// left on it: what it captured is gone before its owner sees it finish, and its context is
// not the next task's.
TEST(SpawnTest, AFinishedTasksThreadRunsTheNextTaskWithNothingOfTheFirstLeft) {
  struct Flag {
    std::atomic<bool>* destroyed;
    ~Flag() { *destroyed = true; }
  };
  std::atomic<bool> capture_destroyed{false};
  std::thread::id first_thread;
  Task first = spawn("first", context_with_trace("first-trace"),
                     [&, flag = std::make_shared<Flag>(Flag{&capture_destroyed})](std::stop_token) {
                       first_thread = std::this_thread::get_id();
                     });
  first.join();
  EXPECT_TRUE(capture_destroyed) << "the task's captures outlived its join";
  EXPECT_TRUE(first.is_finished());
  EXPECT_FALSE(first.joinable());

  std::this_thread::sleep_for(50ms);  // lets the thread park
  std::thread::id second_thread;
  std::optional<std::string> second_trace = "unset";
  spawn("second", {}, [&](std::stop_token) {
    second_thread = std::this_thread::get_id();
    second_trace = trace_id_here();
  }).join();
  EXPECT_EQ(second_thread, first_thread);
  EXPECT_EQ(second_trace, std::nullopt);

  // A task moved into another handle is owned, stopped and joined by that one.
  std::atomic<bool> stopped{false};
  Task moved;
  EXPECT_FALSE(moved.joinable());
  moved = spawn("moved", {}, [&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    stopped = true;
  });
  Task owner = std::move(moved);
  EXPECT_FALSE(moved.joinable());
  owner = Task();
  EXPECT_TRUE(stopped);
}

// A task that ran deep leaves its thread's stack pages behind it resident for as long as the
// thread is kept; with many threads alive, the kept thread gives them back once the task ended.
TEST(SpawnTest, AKeptThreadGivesBackTheStackItsTaskTouched) {
  std::latch let_go(1);
  std::vector<Task> others;
  for (int i = 0; i < 80; ++i) others.push_back(spawn("other", {}, [&](std::stop_token) { let_go.wait(); }));
  struct LetGo {
    std::latch& latch;
    ~LetGo() { latch.count_down(); }
  } let_go_at_end{let_go};

  constexpr std::size_t kDepth = 1 << 20;
  std::uintptr_t low = 0;
  bool on_thread_stack = false;
  spawn("deep", {}, [&](std::stop_token) {
    char buffer[kDepth];
    std::memset(buffer, 1, sizeof buffer);
    asm volatile("" : : "r"(buffer) : "memory");
    low = reinterpret_cast<std::uintptr_t>(buffer);
    pthread_attr_t attributes;
    void* stack = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      if (pthread_attr_getstack(&attributes, &stack, &size) == 0) {
        const auto base = reinterpret_cast<std::uintptr_t>(stack);
        on_thread_stack = low >= base && low + kDepth <= base + size;
      }
      pthread_attr_destroy(&attributes);
    }
  }).join();
  // A sanitizer may keep locals on a stack of its own.
  if (!on_thread_stack) GTEST_SKIP() << "the task's locals are not on its thread's stack";

  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (low + page - 1) & ~(page - 1);
  // The pages at the top of the buffer lie next to the frames the parked thread still uses.
  const std::size_t pages = (low + kDepth - first) / page - 8;
  auto resident_pages = [&] {
    std::vector<unsigned char> flags(pages);
    if (mincore(reinterpret_cast<void*>(first), pages * page, flags.data()) != 0) return pages;
    std::size_t resident = 0;
    for (unsigned char flag : flags) resident += flag & 1;
    return resident;
  };
  EXPECT_TRUE(eventually([&] { return resident_pages() == 0; }))
      << resident_pages() << " of " << pages << " stack pages still resident";
}

TEST(TaskPoolTest, ResultsAndExceptionsReachTheFutureAndJobsRunConcurrently) {
  TaskPool pool(3);
  EXPECT_EQ(pool.thread_count(), 3u);
  auto sum = pool.submit("sum", {}, [] { return 2 + 3; });
  auto broken = pool.submit("broken", {}, []() -> int { throw std::invalid_argument("bad input"); });
  EXPECT_EQ(sum.get(), 5);
  EXPECT_THROW(broken.get(), std::invalid_argument);

  // Three jobs that each wait for the others can finish only on three workers at once.
  std::latch all_running(3);
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(pool.submit("rendezvous", {}, [&] { all_running.arrive_and_wait(); }));
  }
  for (auto& job : jobs) ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
}

TEST(TaskPoolTest, ShutdownRunsQueuedJobsThenRefusesNewOnes) {
  std::atomic<int> ran{0};
  TaskPool pool(1);
  std::latch release(1);
  auto blocker = pool.submit("blocker", {}, [&] { release.wait(); });
  std::vector<std::future<void>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool.submit("queued", {}, [&] { ++ran; }));
  std::jthread closer([&] { pool.shutdown(); });
  release.count_down();
  closer.join();
  EXPECT_EQ(ran.load(), 5);

  auto late = pool.submit("late", {}, [] { return 1; });
  EXPECT_THROW(late.get(), std::future_error);
}

TEST(TaskPoolTest, StartReturnsAPoolAsAValue) {
  auto pool = TaskPool::start(2);
  ASSERT_TRUE(pool);
  EXPECT_EQ((*pool)->submit("x", {}, [] { return 7; }).get(), 7);
}

}  // namespace
}  // namespace corvane::runtime
