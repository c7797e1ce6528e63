// Starting the real `corvane daemon --mock` under bubblewrap: the one attempt of a process,
// the lock file around the start, the wait for the socket, and the daemon's life: its own PID
// namespace, kept after the asking thread ends, ended with the engine.

#include "daemon/launcher.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "daemon/daemon_handle.h"
#include "daemon/runtime_dir.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "runtime/turn_notices.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/fake_model_daemon.h"
#include "support/live_process.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pid_namespace(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec).string();
}

class DaemonLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::bwrap_enclosure() != platform::EnclosureProbeResult::Enforced) {
      FAIL() << "bubblewrap does not work on this machine: the daemon cannot be enclosed";
    }
  }

  DaemonLaunch mock_launch(std::chrono::milliseconds wait = 10s) {
    return DaemonLaunch{.extra_args = {"--mock"}, .socket_wait = wait, .executable = testing::corvane_binary()};
  }

  DaemonHandleOptions options_starting(DaemonLaunch launch) {
    DaemonHandleOptions options;
    options.endpoint_hosts = std::vector<std::string>{};
    options.start_daemon = [launch](const fs::path& socket, std::stop_token stop) {
      return start_runtime_daemon(socket, stop, launch);
    };
    return options;
  }

  std::shared_ptr<DaemonHandle> handle_starting(DaemonLaunch launch) {
    return std::make_shared<DaemonHandle>(options_starting(std::move(launch)));
  }

  // A handle that starts the mock daemon and knows it as its own, and how it ended.
  std::shared_ptr<DaemonHandle> handle_knowing_its_daemon() {
    auto options = options_starting(mock_launch());
    options.started_daemon_is = is_started_daemon;
    options.started_daemon_exit = started_daemon_exit;
    return std::make_shared<DaemonHandle>(options);
  }

  fs::path socket() const { return runtime.path() / "daemon.sock"; }
  fs::path lock() const { return runtime.path() / "daemon.lock"; }

  testing::TempDir home;
  testing::TempDir runtime;
  ScopedEnv home_env{"CORVANE_HOME", home.path().string()};
  ScopedEnv runtime_env{"CORVANE_RUNTIME_DIR", runtime.path().string()};
  ScopedEnv linger{"CORVANE_DAEMON_LINGER", "2"};
};

TEST_F(DaemonLauncher, SpawnsAttachesAndKeepsOneConnection) {
  // A stale socket file nobody listens on is replaced by the daemon's.
  {
    auto stale = platform::UnixStream::connect(socket());
    EXPECT_FALSE(stale);
  }
  auto handle = handle_starting(mock_launch());
  pid_t bwrap = 0;
  {
    // Asked from a thread that ends at once: the daemon outlives it.
    std::thread asker([&] {
      auto slot = handle->ensure_daemon_connected({});
      ASSERT_TRUE(slot);
      EXPECT_EQ(slot->state(), DaemonHandle::State::Connected);
    });
    asker.join();
  }
  EXPECT_FALSE(fs::exists(lock())) << "the lock goes once the socket answers";
  {
    auto slot = handle->ensure_daemon_connected({});
    ASSERT_TRUE(slot && slot->has_connection());
  }
  // The daemon's log holds its output; the process is bubblewrap's, with the daemon in a PID
  // namespace of its own.
  EXPECT_TRUE(fs::exists(runtime.path() / "daemon.log"));
  for (pid_t child : platform::child_pids(::getpid())) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    comm >> name;
    if (name == "bwrap") bwrap = child;
  }
  ASSERT_NE(bwrap, 0) << "the engine is bubblewrap's parent";
  auto inner = platform::child_pids(bwrap);
  ASSERT_FALSE(inner.empty());
  EXPECT_NE(pid_namespace(inner.front()), pid_namespace(::getpid()));
  EXPECT_TRUE(platform::UnixStream::connect(socket()).has_value());
}

// Killed in the middle of an exchange (held still first, so that it is surely inside one), the
// daemon's exit is what the exchange reports; the next caller starts a new one at once.
TEST_F(DaemonLauncher, ADaemonKilledDuringAnExchangeIsNamedAndStartedAgain) {
  auto handle = handle_knowing_its_daemon();
  std::vector<pid_t> first;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      // One exchange answered: a daemon that dies after that is started again at once.
      auto slot = handle->ensure_daemon_connected({});
      ASSERT_TRUE(slot && slot->has_connection());
      ASSERT_TRUE(slot->write(Request{slot->next_request_id(), HealthRequest{}}, {}));
      ASSERT_TRUE(slot->read({}));
    }
    auto slot = handle->ensure_daemon_connected({});
    ASSERT_TRUE(slot && slot->has_connection());
    const auto daemon = testing::descendants_of(::getpid());
    ASSERT_FALSE(daemon.empty());
    EXPECT_NE(daemon, first) << "a new daemon";
    first = daemon;
    ASSERT_TRUE(testing::hold_still(daemon));
    ASSERT_TRUE(slot->write(Request{slot->next_request_id(), HealthRequest{}}, {}));
    for (pid_t pid : daemon) ::kill(pid, SIGKILL);
    auto reply = slot->read({});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "the local model daemon exited (signal 9)");
    slot->mark_daemon_unreachable();
  }
}

// A daemon that dies after it attached but before it answered anything is a failed start: the
// next one waits the restart backoff, however many attaches came between.
TEST_F(DaemonLauncher, ADaemonThatDiesBeforeItAnswersIsAFailedStart) {
  ScopedStatusCapture capture;
  auto handle = handle_knowing_its_daemon();
  {
    auto slot = handle->ensure_daemon_connected({});
    ASSERT_TRUE(slot && slot->has_connection());
    const auto daemon = testing::descendants_of(::getpid());
    ASSERT_TRUE(testing::hold_still(daemon));
    ASSERT_TRUE(slot->write(Request{slot->next_request_id(), HealthRequest{}}, {}));
    for (pid_t pid : daemon) ::kill(pid, SIGKILL);
    ASSERT_FALSE(slot->read({}));
    slot->mark_daemon_unreachable();
  }
  EXPECT_FALSE(handle->ensure_daemon_connected({})->has_connection()) << "started again at once";
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("the local model daemon exited (signal 9) \xe2\x80\x94 local models and tool "
                                    "actions are refused until the daemon answers; the first call after 1 s tries "
                                    "again"),
            std::string::npos)
      << capture.lines()[0];
  std::this_thread::sleep_for(1100ms);
  EXPECT_TRUE(handle->ensure_daemon_connected({})->has_connection());
}

// A daemon the engine did not start is used and said so; one of this engine's is not.
TEST_F(DaemonLauncher, ADaemonThisEngineDidNotStartIsSaidOnce) {
  testing::FakeModelDaemon foreign(runtime.path());
  DaemonHandleOptions options;
  options.endpoint_hosts = std::vector<std::string>{};
  options.started_daemon_is = is_started_daemon;
  ScopedStatusCapture capture;
  auto handle = std::make_shared<DaemonHandle>(options);
  ASSERT_TRUE(handle->ensure_daemon_connected({})->has_connection());
  const std::string said = fmt::format(
      "attached to a local model daemon this engine did not start (pid {}); its enclosure is not checked", ::getpid());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find(said), std::string::npos) << capture.lines()[0];
}

// A "daemon" that starts and never listens.
fs::path write_silent_daemon(const fs::path& bin) {
  const fs::path silent = bin / "silent";
  std::ofstream(silent) << "#!/bin/sh\nexec sleep 30\n";
  ::chmod(silent.c_str(), 0755);
  return silent;
}

TEST_F(DaemonLauncher, ADaemonThatNeverListensIsGivenUpOnce) {
  testing::TempDir bin;
  const fs::path silent = write_silent_daemon(bin.path());
  DaemonLaunch launch{.socket_wait = 1s, .executable = silent};
  auto handle = handle_starting(launch);
  ScopedStatusCapture capture;
  const auto started = std::chrono::steady_clock::now();
  {
    auto slot = handle->ensure_daemon_connected({});
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->has_connection());
    EXPECT_EQ(slot->state(), DaemonHandle::State::Unreachable);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(fs::exists(lock()));
  // Later calls give up at once.
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(handle->ensure_daemon_connected({})->has_connection());
  EXPECT_LT(std::chrono::steady_clock::now() - again, 500ms);
}

// A start that never listens hangs: it is ended with its whole group before the call returns,
// so no process of it is left beside the next start, and a served turn that waited on it past a
// few seconds was told so.
TEST_F(DaemonLauncher, AStartThatNeverListensIsEndedAndAWaitingTurnIsTold) {
  testing::TempDir bin;
  const fs::path silent = write_silent_daemon(bin.path());
  DaemonLaunch launch{.socket_wait = 4s, .executable = silent};
  auto handle = handle_starting(launch);
  ScopedStatusCapture capture;
  struct Told final : runtime::TurnNotices {
    void notice(std::string_view kind, std::string_view message) override {
      std::lock_guard lock(mutex);
      told.push_back(std::string(kind) + ": " + std::string(message));
    }
    std::mutex mutex;
    std::vector<std::string> told;
  };
  auto notices = std::make_shared<Told>();
  // The processes of the start, as seen while it waits.
  std::atomic<bool> watching{true};
  std::vector<pid_t> seen;
  std::thread watcher([&] {
    while (watching.load()) {
      for (pid_t pid : testing::descendants_of(::getpid())) {
        const auto args = platform::process_command_line(pid);
        const bool of_start = std::find(args.begin(), args.end(), silent.string()) != args.end() ||
                              (!args.empty() && args[0] == "sleep");
        if (of_start && std::find(seen.begin(), seen.end(), pid) == seen.end()) seen.push_back(pid);
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  {
    runtime::TaskContextScope turn(runtime::current_task_context_with([&](runtime::TaskContext& context) {
      context.notices = notices;
    }));
    auto slot = handle->ensure_daemon_connected({});
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->has_connection());
  }
  watching.store(false);
  watcher.join();
  ASSERT_FALSE(seen.empty()) << "the start was never seen";
  for (pid_t pid : seen) EXPECT_FALSE(testing::process_alive(pid)) << "process " << pid << " of the start was left";
  std::lock_guard lock(notices->mutex);
  EXPECT_EQ(notices->told, (std::vector<std::string>{"daemon: waiting for the local model daemon to come up (3 s so "
                                                     "far); it is ended and started again if it does not within 4 s"}));
}

TEST_F(DaemonLauncher, ALockHeldByAnotherLiveProcessIsOnlyWaitedFor) {
  platform::ProcessSpec holder;
  holder.argv = {"sh", "-c", "exec 9<\"$0\"; flock -x 9; echo ready; exec sleep 30", lock().string()};
  holder.environment = platform::current_environment();
  std::ofstream(lock()) << "1";
  auto child = platform::ChildProcess::spawn(holder);
  ASSERT_TRUE(child);
  char ready[6] = {};
  ASSERT_EQ(::read(child->stdout_fd(), ready, 6), 6);

  auto handle = handle_starting(mock_launch(1s));
  EXPECT_FALSE(handle->ensure_daemon_connected({})->has_connection());
  EXPECT_EQ(read_daemon_lock_file(lock()), 1u) << "the other process's lock is left alone";
  EXPECT_FALSE(fs::exists(socket()));
}

TEST_F(DaemonLauncher, ASocketPathTooLongNeverConnects) {
  const fs::path deep = runtime.path() / std::string(120, 'd');
  fs::create_directories(deep);
  DaemonHandleOptions options;
  options.runtime_dir = deep;
  options.endpoint_hosts = std::vector<std::string>{};
  auto launch = mock_launch(1s);
  options.start_daemon = [launch](const fs::path& path, std::stop_token stop) {
    return start_runtime_daemon(path, stop, launch);
  };
  auto handle = std::make_shared<DaemonHandle>(options);
  EXPECT_FALSE(handle->ensure_daemon_connected({})->has_connection());
}

// The daemon ends with the engine that started it, also one killed with SIGKILL; the next
// engine then starts its own over the stale socket. The first engine is this test program run
// again (a death test), told by environment where to start its daemon.
TEST_F(DaemonLauncher, DiesWithTheEngineAndTheNextEngineStartsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-run program runs this body from its start too: it keeps the folder it was given.
  const std::string shared_dir = env_get("CORVANE_LAUNCH_TEST_RUNTIME").value_or(runtime.path().string());
  ScopedEnv shared("CORVANE_LAUNCH_TEST_RUNTIME", shared_dir);
  ScopedEnv same_runtime("CORVANE_RUNTIME_DIR", shared_dir);
  const fs::path pid_file = fs::path(shared_dir) / "spawned.pid";
  EXPECT_EXIT(
      {
        auto handle = handle_starting(mock_launch());
        auto slot = handle->ensure_daemon_connected({});
        if (!slot || !slot->has_connection()) std::_Exit(3);
        {
          std::ofstream out(pid_file);
          for (pid_t descendant : testing::descendants_of(::getpid())) out << descendant << "\n";
        }
        ::kill(::getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), ::testing::_);
  std::ifstream in(pid_file);
  std::vector<pid_t> spawned;
  for (pid_t pid = 0; in >> pid;) spawned.push_back(pid);
  ASSERT_FALSE(spawned.empty());
  EXPECT_TRUE(testing::eventually(
      [&] {
        return std::none_of(spawned.begin(), spawned.end(), [](pid_t pid) {
          // A zombie awaiting its reaper counts as gone.
          return testing::process_alive(pid);
        });
      },
      10s))
      << "the daemon outlived its engine";

  auto handle = handle_starting(mock_launch());
  auto slot = handle->ensure_daemon_connected({});
  ASSERT_TRUE(slot);
  EXPECT_TRUE(slot->has_connection());
}

}  // namespace
}  // namespace corvane::daemon
