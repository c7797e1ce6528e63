/*
 * Exercises an exclusive lock on a file, held through an owning object, between holders in one
 * process, between threads and between processes. Each test works on a path in its own temporary
 * directory and judges the lock from outside, mostly by a non-blocking attempt that lets go at
 * once. Blocking acquisition is checked both for waiting until release and for ending early on a
 * stop request. The waiting tests rely on short sleeps, so the order of their steps matters.
 */
#include "platform/file_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// A lock won here is dropped on return, so asking does not change the state. A lock held elsewhere
// and a failed attempt both give false.
bool lock_is_free(const fs::path& path) {
  auto attempt = FileLock::try_acquire(path);
  return attempt && attempt->has_value();
}

TEST(FileLockTest, HeldLockExcludesOtherHoldersUntilDropped) {
  testing::TempDir dir;
  const fs::path path = dir / "index.lock";
  {
    auto held = FileLock::acquire(path);
    ASSERT_TRUE(held) << held.error().display();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second holder in the same process opens its own description, so it is refused too.
    EXPECT_FALSE(lock_is_free(path));
    // Ownership goes with the move: the lock stays held while `moved` lives, and the emptied
    // `held` must not release it.
    FileLock moved = std::move(*held);
    EXPECT_FALSE(lock_is_free(path));
  }
  EXPECT_TRUE(lock_is_free(path));
  EXPECT_TRUE(fs::exists(path));
}

TEST(FileLockTest, AcquireWaitsForTheHolderToRelease) {
  testing::TempDir dir;
  const fs::path path = dir / "index.lock";
  // The optional lets reset() drop the lock at a chosen moment, before the scope ends.
  auto held = std::make_optional(*FileLock::acquire(path));
  std::atomic<bool> released{false};
  std::atomic<bool> acquired_before_release{false};
  std::thread waiter([&] {
    auto lock = FileLock::acquire(path);
    ASSERT_TRUE(lock);
    if (!released.load()) acquired_before_release = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Set before the reset: the other way round, the waiter could take the freed lock and still read
  // false, failing the test wrongly.
  released = true;
  held.reset();
  waiter.join();
  EXPECT_FALSE(acquired_before_release.load());
}

TEST(FileLockTest, AStopRequestEndsTheWaitAndAFreeLockIsTakenWithAToken) {
  testing::TempDir dir;
  const fs::path path = dir / "index.lock";
  std::stop_source stop;
  {
    auto held = FileLock::acquire(path);
    ASSERT_TRUE(held);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto waited = FileLock::acquire(path, stop.get_token());
    stopper.join();
    ASSERT_FALSE(waited);
    EXPECT_TRUE(waited.error().is(EngineError::Cause::Cancelled));
    EXPECT_NE(waited.error().display().find("lock " + path.string() + ": cancelled"), std::string::npos)
        << waited.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  std::stop_source unused;
  auto free = FileLock::acquire(path, unused.get_token());
  ASSERT_TRUE(free) << free.error().display();
  EXPECT_FALSE(lock_is_free(path));
}

TEST(FileLockTest, AnotherProcessHoldsTheLockUntilItExits) {
  testing::TempDir dir;
  const fs::path path = dir / "index.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = FileLock::acquire(path);
    char byte = held ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::usleep(200'000);
    ::_exit(held ? 0 : 1);  // exiting releases the lock without any destructor running
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child has tried the lock, so the next check falls within its 200 ms hold.
  // With the parent's write end closed, a child that dies early gives end of file instead of a
  // hang.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  EXPECT_FALSE(lock_is_free(path));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(lock_is_free(path));
}

TEST(FileLockTest, FailuresNameTheLockFile) {
  testing::TempDir dir;
  testing::write_text(dir / "target", "");
  fs::create_symlink(dir / "target", dir / "linked.lock");
  struct Case {
    fs::path path;
    std::string cause;
  };
  // On Linux 2 is ENOENT, from the missing parent directory, and 40 is ELOOP: the link is refused
  // although its target exists.
  for (const Case& c : {Case{dir / "missing" / "index.lock", "(os error 2)"},
                        Case{dir / "linked.lock", "(os error 40)"}}) {
    SCOPED_TRACE(c.path.string());
    for (bool wait : {true, false}) {
      const std::string text = wait ? FileLock::acquire(c.path).error().display()
                                    : FileLock::try_acquire(c.path).error().display();
      EXPECT_NE(text.find("lock " + c.path.string() + ": "), std::string::npos) << text;
      EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace corvane::platform
