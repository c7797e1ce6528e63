// The daemon handle's road back from `Unreachable`: a failed start waits 1 s doubling to 60 s
// before the next, says its cause once while it stays the same, and a success starts over; a
// daemon that is gone between exchanges is started again by the next caller.

#include "daemon/daemon_handle.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/seams.h"
#include "core/status_line.h"
#include "support/fake_model_daemon.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DaemonHandleRestart : public ::testing::Test {
 protected:
  std::shared_ptr<DaemonHandle> handle() {
    DaemonHandleOptions options;
    options.runtime_dir = runtime.path();
    options.endpoint_hosts = std::vector<std::string>{};
    options.start_daemon = [this](const std::filesystem::path&, std::stop_token) -> Result<void> {
      ++starts;
      if (daemon_answers) {
        fake.emplace(runtime.path());
        return {};
      }
      return fail(EngineError::io(cause));
    };
    return std::make_shared<DaemonHandle>(options);
  }

  // Whether this call made an attempt, with the clock at `at`.
  bool attempted_at(DaemonHandle& daemon, Clock::duration at) {
    now = start + at;
    const int before = starts;
    (void)daemon.ensure_daemon_connected({});
    return starts > before;
  }

  testing::TempDir runtime;
  Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  ScopedSeams clock{SeamOverrides{.monotonic_now = [this] { return now; }}};
  int starts = 0;
  bool daemon_answers = false;
  std::string cause = "daemon socket /run/x/daemon.sock: Is a directory";
  std::optional<testing::FakeModelDaemon> fake;
};

TEST_F(DaemonHandleRestart, AFailedStartWaitsADoublingBackoffAndSaysItsCauseOnce) {
  ScopedStatusCapture capture;
  auto daemon = handle();
  struct Step {
    Clock::duration at;
    bool attempt;
  };
  // Waits of 1, 2, 4, 8 s after each failure.
  const Step steps[] = {{0s, true},  {500ms, false}, {1s, true},   {2900ms, false},
                        {3s, true},  {6s, false},    {7s, true},   {14s, false}, {15s, true}};
  for (const auto& step : steps) {
    EXPECT_EQ(attempted_at(*daemon, step.at), step.attempt)
        << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count() << " ms";
  }
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find(cause + " \xe2\x80\x94 local models and tool actions are refused until the "
                                            "daemon answers; the first call after 1 s tries again"),
            std::string::npos)
      << capture.lines()[0];

  // A new cause is said again; a success connects and starts the waits over.
  cause = "runtime directory /run/x: Not a directory";
  EXPECT_TRUE(attempted_at(*daemon, 31s));
  EXPECT_EQ(capture.lines().size(), 2u);
  daemon_answers = true;
  EXPECT_TRUE(attempted_at(*daemon, 63s));
  EXPECT_EQ(daemon->ensure_daemon_connected({})->state(), DaemonHandle::State::Connected);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("in-process"), std::string::npos) << line;

  // The daemon goes away between exchanges: the next caller starts one at once.
  fake.reset();
  daemon_answers = false;
  EXPECT_TRUE(attempted_at(*daemon, 63s));
  EXPECT_FALSE(attempted_at(*daemon, 63s + 500ms)) << "the failed restart waits 1 s, not the old 32";
  EXPECT_TRUE(attempted_at(*daemon, 64s));
}

}  // namespace
}  // namespace corvane::daemon
