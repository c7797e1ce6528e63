// A child its owner does not kill: it outlives its handle, and its exit is reaped either by
// `wait` or by the engine's reaper, never left as a zombie.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <stop_token>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/eventually.h"
#include "support/live_process.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

ProcessSpec program(std::vector<std::string> argv) {
  return {.argv = std::move(argv), .environment = {"PATH=/usr/bin:/bin"}};
}

// Gone from the process table: neither running nor waiting as a zombie to be reaped.
bool reaped(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(UnkilledChildTest, OutlivesItsHandleAndIsReapedWhenItExits) {
  // Copied out of the block because the handle is destroyed at its end, while the process is
  // checked and killed afterwards.
  pid_t pid = -1;
  {
    auto child = UnkilledChild::start(program({"sleep", "30"}));
    ASSERT_TRUE(child) << child.error().text();
    pid = child->pid();
  }
  EXPECT_TRUE(testing::process_alive(pid));
  ::kill(pid, SIGKILL);
  // Polled, since the kill returns before the exit has been collected. A zombie keeps its /proc
  // entry, so the entry vanishes only once the child has been waited for.
  EXPECT_TRUE(testing::eventually([&] { return reaped(pid); }));
}

TEST(UnkilledChildTest, ProgramThatEndsAtOnceLeavesNoZombie) {
  auto child = UnkilledChild::start(program({"sh", "-c", "exit 4"}));
  ASSERT_TRUE(child);
  // Saved first: the move assignment below replaces the handle's child, and nothing here calls
  // `wait` for the old one.
  const pid_t pid = child->pid();
  *child = std::move(*UnkilledChild::start(program({"true"})));
  EXPECT_TRUE(testing::eventually([&] { return reaped(pid); }));
}

TEST(UnkilledChildTest, WaitReapsAndGivesTheStatusOrReturnsOnStop) {
  auto quick = UnkilledChild::start(program({"sh", "-c", "exit 7"}));
  ASSERT_TRUE(quick);
  // The value is the raw wait status, not the exit code: on Linux exit 7 is stored as 7 * 256 =
  // 1792, and WEXITSTATUS turns that back into 7.
  const auto status = quick->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  EXPECT_EQ(quick->pidfd(), -1);

  auto slow = UnkilledChild::start(program({"sleep", "30"}));
  ASSERT_TRUE(slow);
  std::stop_source stop;
  // Requested before the wait starts, so the outcome does not hang on timing. The stopped wait
  // leaves the child running and the handle fit for the second wait below.
  stop.request_stop();
  EXPECT_EQ(slow->wait(stop.get_token()), std::nullopt);
  EXPECT_TRUE(testing::process_alive(slow->pid()));
  ::kill(slow->pid(), SIGKILL);
  const auto killed = slow->wait();
  ASSERT_TRUE(killed);
  EXPECT_EQ(WTERMSIG(*killed), SIGKILL);
}

TEST(UnkilledChildTest, StandardStreamsAreTheNullDevice) {
  testing::TempDir dir;
  // `$$` stays the pid of the outer shell even inside `$(...)`, so the links read are the shell's
  // own streams and not the substitution's pipe. All three are read before printf's output is
  // redirected to the file.
  auto child = UnkilledChild::start(program(
      {"sh", "-c",
       "a=$(readlink /proc/$$/fd/0) b=$(readlink /proc/$$/fd/1) c=$(readlink /proc/$$/fd/2); "
       "printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$1\"",
       "sh", (dir / "fds").string()}));
  ASSERT_TRUE(child);
  // The file is complete only once the shell has exited, so the wait must come before the read.
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(testing::read_text(dir / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(UnkilledChildTest, ProgramThatCannotStartIsTheSystemsError) {
  // A bare name, an absolute path and an empty name all fail in `start` itself, with no child
  // whose exit status would have to be examined.
  for (const std::string name : {"definitely-not-a-program", "/no/such/program", ""}) {
    auto child = UnkilledChild::start(program({name}));
    ASSERT_FALSE(child) << name;
    EXPECT_EQ(child.error().text(), "No such file or directory (os error 2)") << name;
  }
}

}  // namespace
}  // namespace corvane::platform
