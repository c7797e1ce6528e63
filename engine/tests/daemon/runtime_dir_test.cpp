// The runtime directory and `daemon.lock`: who owns the lock is told by its flock, never by the
// id it records, so a holder in another PID namespace keeps it and a file being written is
// never taken for stale.

#include "daemon/runtime_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// The id of a process that ran and was reaped: nobody answers to it any more.
std::uint32_t dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

// Holds an flock on `path` (opened without truncating) for as long as it lives.
struct HeldFlock {
  explicit HeldFlock(const fs::path& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldFlock() { ::close(fd); }
  int fd;
};

struct LockFile : ::testing::Test {
  corvane::testing::TempDir dir;
  fs::path lock = dir.path() / "runtime" / "daemon.lock";
  std::uint32_t me = static_cast<std::uint32_t>(::getpid());
};

// The placeholder records are the user's, whatever the engine's home or runtime folder: in the
// session's runtime folder when it is a folder of this user's, else in /tmp under the user's id.
TEST(PlaceholderRecordsDir, TheSessionsFolderWhenItIsTheUsersElseTmp) {
  corvane::testing::TempDir session;
  const fs::path fallback = "/tmp/corvane-sandbox-placeholders-" + std::to_string(::geteuid());
  struct Row {
    std::optional<std::string> xdg;
    fs::path expected;
  };
  const Row rows[] = {
      {session.path().string(), session / "corvane-sandbox-placeholders"},
      {(session / "missing").string(), fallback},
      {"relative/run", fallback},
      {std::nullopt, fallback},
  };
  ScopedEnv runtime("CORVANE_RUNTIME_DIR", (session / "runtime").string());
  for (const auto& row : rows) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", row.xdg);
    EXPECT_EQ(placeholder_records_dir(), row.expected) << row.xdg.value_or("(unset)");
  }
}

TEST_F(LockFile, FreshLockHoldsExactlyTheIdAndIsPrivate) {
  auto outcome = acquire_pid_lock_file(lock, me);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->acquired());
  ASSERT_TRUE(outcome->lock);
  EXPECT_EQ(read_text(lock), std::to_string(me));
  EXPECT_EQ(mode_of(lock), 0600u);
  EXPECT_EQ(read_daemon_lock_file(lock), me);
  // Nothing else is left in the folder (the file was written under another name first).
  EXPECT_EQ(std::distance(fs::directory_iterator(lock.parent_path()), fs::directory_iterator()), 1);

  // While this process owns it, a second taker (another id) finds it held.
  auto second = acquire_pid_lock_file(lock, me + 1);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->acquired());
  EXPECT_EQ(second->holder, me);
}

TEST_F(LockFile, StaleLocksAreReplaced) {
  // A file nobody holds the flock on is stale, whatever it records.
  const std::vector<std::string> contents = {std::to_string(dead_pid()), "", "0", "-5", "not a holder",
                                             std::to_string(me)};
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    fs::create_directories(lock.parent_path());
    write_text(lock, content);
    auto outcome = acquire_pid_lock_file(lock, me);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->acquired());
    EXPECT_EQ(read_text(lock), std::to_string(me));
    fs::remove(lock);
  }
}

TEST_F(LockFile, AHeldLockIsNeverTakenEvenEmptyOrWithADeadId) {
  fs::create_directories(lock.parent_path());
  for (const std::string& content : {std::string(), std::to_string(dead_pid())}) {
    SCOPED_TRACE(content);
    write_text(lock, content);
    HeldFlock holder(lock);
    auto outcome = acquire_pid_lock_file(lock, me);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->acquired());
    EXPECT_EQ(outcome->holder, content.empty() ? 0u : static_cast<std::uint32_t>(std::stoul(content)));
    EXPECT_EQ(read_text(lock), content);
  }
}

TEST_F(LockFile, AHolderInAnotherPidNamespaceKeepsItsLock) {
  if (!platform::program_on_path("bwrap") || !platform::bwrap_probe_ok(false)) {
    GTEST_SKIP() << "bubblewrap cannot start a PID namespace here";
  }
  fs::create_directories(lock.parent_path());
  // Seen from here, the id the holder wrote names nobody: the daemon writes its own namespace's id.
  const auto recorded = std::to_string(dead_pid());
  write_text(lock, recorded);
  platform::ProcessSpec spec;
  spec.argv = {"bwrap", "--die-with-parent", "--unshare-user-try", "--unshare-pid", "--dev-bind", "/", "/", "--proc", "/proc", "sh", "-c",
               "exec 9<\"$0\"; flock -x 9; echo ready; exec sleep 60", lock.string()};
  spec.environment = platform::current_environment();
  auto child = platform::ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error().message();
  char ready[6] = {};
  ASSERT_EQ(::read(child->stdout_fd(), ready, 6), 6);

  auto outcome = acquire_pid_lock_file(lock, me);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->acquired());
  EXPECT_EQ(std::to_string(outcome->holder), recorded);
  EXPECT_EQ(read_text(lock), recorded);

  // Once the holder is gone the same file is stale. The holder inside the namespace ends a
  // moment after bubblewrap (its parent-death signal), so its flock goes a moment later too.
  child->kill_group();
  child->wait();
  bool acquired = corvane::testing::eventually([&] {
    auto after = acquire_pid_lock_file(lock, me);
    return after && after->acquired();
  });
  EXPECT_TRUE(acquired);
}

TEST_F(LockFile, TwoProcessesRacingNeverBothAcquire) {
  fs::create_directories(lock.parent_path());
  for (int round = 0; round < 20; ++round) {
    write_text(lock, std::to_string(dead_pid()));
    int start[2];
    int results[2];
    int hold[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(hold), 0);
    pid_t racers[2];
    for (auto& racer : racers) {
      racer = ::fork();
      if (racer == 0) {
        ::close(start[1]);
        ::close(hold[1]);
        char go;
        if (::read(start[0], &go, 1) != 0) ::_exit(2);
        auto outcome = acquire_pid_lock_file(lock, static_cast<std::uint32_t>(::getpid()));
        char kind = !outcome ? 'E' : outcome->acquired() ? 'A' : 'H';
        if (::write(results[1], &kind, 1) != 1) ::_exit(3);
        // An owner keeps its lock until every racer has answered.
        if (::read(hold[0], &go, 1) != 0) ::_exit(4);
        ::_exit(0);
      }
    }
    ::close(start[0]);
    ::close(results[1]);
    ::close(hold[0]);
    ::close(start[1]);  // both go at once
    std::string kinds(2, '?');
    ASSERT_EQ(::read(results[0], kinds.data(), 1), 1);
    ASSERT_EQ(::read(results[0], kinds.data() + 1, 1), 1);
    ::close(hold[1]);
    ::close(results[0]);
    for (pid_t racer : racers) ::waitpid(racer, nullptr, 0);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, "AH") << "round " << round;
    fs::remove(lock);
  }
}

TEST(LockFileText, IdsReadAsWrittenWithinLimits) {
  corvane::testing::TempDir dir;
  const auto path = dir.path() / "daemon.lock";
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> rows = {
      {" 42\n", 42},        {"+42", 42},        {"42", 42},   {"4294967295", 4294967295u},
      {"4294967296", {}},   {"", {}},           {"-5", {}},   {"++4", {}},
      {"4 2", {}},          {"\xff", {}},       {"0", 0},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    write_text(path, text);
    EXPECT_EQ(read_daemon_lock_file(path), expected);
  }
  EXPECT_EQ(read_daemon_lock_file(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(read_daemon_lock_file(fs::path(std::string("a\0b", 3))), std::nullopt);
}

TEST(LockFileRelease, OnlyTheRecordedIdRemovesTheFile) {
  corvane::testing::TempDir dir;
  const auto path = dir.path() / "daemon.lock";
  write_text(path, "42");
  release_pid_file_if_owned(path, 41);
  EXPECT_TRUE(fs::exists(path));
  release_pid_file_if_owned(path, 42);
  EXPECT_FALSE(fs::exists(path));
  release_pid_file_if_owned(path, 42);  // missing: nothing happens

  write_text(path, "42");
  { PidFileGuard guard(path, 7); }
  EXPECT_TRUE(fs::exists(path));
  {
    PidFileGuard guard(path, 42);
    PidFileGuard moved(std::move(guard));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(RuntimeDir, AFolderOpenToOthersIsTightenedAndSaidSo) {
  corvane::testing::TempDir dir;
  const auto runtime = dir.path() / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0777);
  ScopedEnv env("CORVANE_RUNTIME_DIR", runtime.string());
  ScopedStatusCapture capture;
  ASSERT_TRUE(ensure_runtime_dir());
  EXPECT_EQ(mode_of(runtime), 0700u);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("runtime folder " + runtime.string() + " had mode 0777, open to other users; it is now 0700"),
            std::string::npos);
  // Made fresh, or already 0700: nothing to say.
  ASSERT_TRUE(ensure_runtime_dir());
  ScopedEnv fresh("CORVANE_RUNTIME_DIR", (dir.path() / "new").string());
  ASSERT_TRUE(ensure_runtime_dir());
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(RuntimeDir, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root here";
  corvane::testing::TempDir dir;
  const auto runtime = dir.path() / "runtime";
  fs::create_directories(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), 4242, 4242), 0);
  ::chmod(runtime.c_str(), 0777);
  ScopedEnv env("CORVANE_RUNTIME_DIR", runtime.string());
  auto refused = ensure_runtime_dir();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "runtime folder " + runtime.string() + " belongs to uid 4242; refusing it");
  EXPECT_EQ(mode_of(runtime), 0777u) << "another user's folder is left as it is";
}

TEST(RuntimeDir, ALockPathThatIsAFolderIsNamed) {
  corvane::testing::TempDir dir;
  fs::create_directories(dir.path() / "daemon.lock" / "x");
  auto refused = acquire_pid_lock_file(dir.path() / "daemon.lock", 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "lock file " + (dir.path() / "daemon.lock").string() + ": Is a directory (os error 21)");
}

TEST(RuntimeDir, CreatedOrTightenedToOwnerOnly) {
  corvane::testing::TempDir dir;
  const auto runtime = dir.path() / "a" / "runtime";
  ScopedEnv env("CORVANE_RUNTIME_DIR", runtime.string());
  auto made = ensure_runtime_dir();
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, runtime);
  EXPECT_EQ(mode_of(runtime), 0700u);
  ::chmod(runtime.c_str(), 0755);
  ASSERT_TRUE(ensure_runtime_dir());
  EXPECT_EQ(mode_of(runtime), 0700u);

  write_text(dir.path() / "file", "x");
  ScopedEnv blocked("CORVANE_RUNTIME_DIR", (dir.path() / "file" / "runtime").string());
  auto refused = ensure_runtime_dir();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("runtime directory"), std::string::npos);
}

}  // namespace
}  // namespace corvane::daemon
