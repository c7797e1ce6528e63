// Flushes of one directory shared by the callers that ask for them together.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/directory_flushes.h"
#include "support/eventually.h"

namespace corvane::platform {
namespace {

// A flush that holds the first time until released and notes, for every flush, how many
// callers had asked by the time it started.
class HeldFlushes {
 public:
  DirectoryFlushes flushes{[this](const std::filesystem::path&) { flush(); }};

  // Asks for a flush; gives how many callers had asked before the flush that let it return
  // started, counting itself, or 0 when it returned before any flush started after it asked.
  std::uint64_t ask() {
    std::uint64_t number;
    {
      std::lock_guard lock(mutex_);
      number = ++asked_;
    }
    flushes.flush("dir");
    std::lock_guard lock(mutex_);
    for (std::uint64_t covered : finished_) {
      if (covered >= number) return covered;
    }
    return 0;
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
  }

 private:
  void flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t covered = asked_;
    if (++started_ == 1) released_changed_.wait(lock, [&] { return released_; });
    finished_.push_back(covered);
  }

  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;              // guarded by mutex_
  int started_ = 0;                    // guarded by mutex_
  std::uint64_t asked_ = 0;            // guarded by mutex_
  std::vector<std::uint64_t> finished_;  // guarded by mutex_: per finished flush, the callers it covers
};

TEST(DirectoryFlushes, CallersAskingDuringAFlushShareTheNextOneAndEachReturnsAfterAFlushOfItsOwn) {
  HeldFlushes held;
  std::atomic<std::uint64_t> first{0};
  std::jthread first_caller([&] { first = held.ask(); });
  ASSERT_TRUE(corvane::testing::eventually([&] { return held.started() == 1; }));
  std::vector<std::uint64_t> later(4, 0);
  {
    std::vector<std::jthread> callers;
    for (auto& covered : later) callers.emplace_back([&held, &covered] { covered = held.ask(); });
    ASSERT_TRUE(corvane::testing::eventually([&] { return held.flushes.callers("dir") == 5; }));
    EXPECT_EQ(held.started(), 1) << "a second flush of the directory started while the first ran";
    held.release();
  }
  first_caller.join();
  EXPECT_EQ(held.started(), 2) << "the four callers asking meanwhile share one flush";
  EXPECT_NE(first, 0u);
  for (std::uint64_t covered : later) EXPECT_EQ(covered, 5u) << "returned before a flush that started after it asked";
  // On its own, a caller flushes at once.
  EXPECT_EQ(held.ask(), 6u);
  EXPECT_EQ(held.started(), 3);
}

}  // namespace
}  // namespace corvane::platform
