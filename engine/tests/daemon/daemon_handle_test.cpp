// The daemon handle's road back from `Unreachable`: a failed start waits 1 s doubling to 60 s
// before the next, says its cause once while it stays the same, and the first exchange a new
// daemon answers starts over; a daemon that is gone between exchanges is started again by the
// next caller. A daemon that hangs is replaced when this engine started it, and left alone when
// it did not.

#include "daemon/daemon_handle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "daemon/embed.h"
#include "daemon/inference.h"
#include "runtime/turn_notices.h"
#include "support/eventually.h"
#include "support/fake_model_daemon.h"
#include "support/loopback_server.h"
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

  // Whether one inference exchange was answered.
  static bool answered(DaemonHandle& daemon) {
    return collect_daemon_inference(daemon, InferRequest{ModelSpec::role("chat"), std::nullopt, {{"user", "hi"}}, {}, false},
                                    {})
        .has_value();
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

  // A new cause is said again; a success connects.
  cause = "runtime directory /run/x: Not a directory";
  EXPECT_TRUE(attempted_at(*daemon, 31s));
  EXPECT_EQ(capture.lines().size(), 2u);
  daemon_answers = true;
  EXPECT_TRUE(attempted_at(*daemon, 63s));
  EXPECT_EQ(daemon->ensure_daemon_connected({})->state(), DaemonHandle::State::Connected);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("in-process"), std::string::npos) << line;

  // The daemon goes away before it answered anything: the next caller starts one at once, but
  // an attach alone did not start the waits over, so the failed restart waits on, doubled.
  fake.reset();
  daemon_answers = false;
  EXPECT_TRUE(attempted_at(*daemon, 63s));
  EXPECT_FALSE(attempted_at(*daemon, 64s)) << "a daemon that only attached does not start the waits over";
  EXPECT_TRUE(attempted_at(*daemon, 123s)) << "the wait doubles to its most, 60 s";

  // Once the new daemon answers a whole exchange, the waits start over.
  daemon_answers = true;
  EXPECT_TRUE(attempted_at(*daemon, 183s));
  EXPECT_TRUE(answered(*daemon));
  fake.reset();
  daemon_answers = false;
  EXPECT_TRUE(attempted_at(*daemon, 183s));
  EXPECT_FALSE(attempted_at(*daemon, 183s + 500ms)) << "the failed restart waits 1 s, not the old 60";
  EXPECT_TRUE(attempted_at(*daemon, 184s));
}

// A daemon that accepts and then says nothing. The fake runs in this process, so the peer the
// handle names is this process; "killing" it stops the fake.
class DaemonHandleHang : public ::testing::Test {
 protected:
  std::shared_ptr<DaemonHandle> handle(bool ours) {
    DaemonHandleOptions options;
    options.runtime_dir = runtime.path();
    options.endpoint_hosts = std::vector<std::string>{};
    options.attach_limit = 300ms;
    options.frame_limit = 10s;
    options.silence_limit = 300ms;
    options.start_daemon = [this](const std::filesystem::path&, std::stop_token) -> Result<void> {
      fake.emplace(runtime.path());
      if (keep_alive_ms) {
        fake->on("attach", [period = *keep_alive_ms](const nlohmann::ordered_json&,
                                                     testing::FakeModelDaemon::Replies& replies) {
          auto attached = testing::FakeModelDaemon::attached();
          attached["keep_alive_ms"] = period;
          replies.send(attached);
        });
      }
      fake->on("embed", [](const nlohmann::ordered_json&, testing::FakeModelDaemon::Replies& replies) {
        replies.send(testing::FakeModelDaemon::embeddings({{1, 0}}));
      });
      if (++starts == 1 && hang_on) {
        fake->on(*hang_on, [](const nlohmann::ordered_json&, testing::FakeModelDaemon::Replies& replies) {
          testing::Gate().wait(replies.stopping(), 30s);
        });
      }
      return {};
    };
    options.started_daemon_is = [ours](pid_t) { return ours; };
    options.kill_started_daemon = [this](pid_t pid) {
      killed.push_back(pid);
      fake.reset();
    };
    return std::make_shared<DaemonHandle>(options);
  }

  static Result<std::string> infer(DaemonHandle& daemon) {
    return collect_daemon_inference(daemon, InferRequest{ModelSpec::role("chat"), std::nullopt, {{"user", "hi"}}, {}, false},
                                    {});
  }

  std::size_t lines_with(const ScopedStatusCapture& capture, const std::string& text) {
    const auto lines = capture.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  testing::TempDir runtime;
  std::optional<std::uint64_t> keep_alive_ms;  // the period each daemon states at the attach
  std::optional<std::string> hang_on;  // the first daemon's request that is never answered
  std::optional<testing::FakeModelDaemon> fake;
  int starts = 0;
  std::vector<pid_t> killed;
};

TEST_F(DaemonHandleHang, OurDaemonThatFallsSilentIsKilledSaidOnceAndStartedAgain) {
  const std::string stopped = fmt::format("the local model daemon (pid {}) stopped answering; starting it again", ::getpid());
  struct Row {
    std::string hangs_on;
    std::string first_error;  // of the exchange in flight; empty: answered on the new daemon
  };
  const Row rows[] = {
      {"infer", "daemon inference failed: no reply from the daemon within 0.3 s"},
      {"attach", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hangs_on);
    ScopedStatusCapture capture;
    hang_on = row.hangs_on;
    starts = 0;
    killed.clear();
    auto daemon = handle(true);
    auto first = infer(*daemon);
    if (row.first_error.empty()) {
      EXPECT_TRUE(first) << first.error().message();
    } else {
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().message(), row.first_error);
    }
    EXPECT_EQ(killed, std::vector<pid_t>{::getpid()});
    EXPECT_EQ(starts, 2) << "started again before the call returned";
    EXPECT_EQ(lines_with(capture, stopped), 1u) << ::testing::PrintToString(capture.lines());
    auto next = infer(*daemon);
    EXPECT_TRUE(next) << next.error().message();
    EXPECT_EQ(starts, 2);
    fake.reset();
  }
}

// The turn's notices, as they came.
class RecordedNotices final : public runtime::TurnNotices {
 public:
  void notice(std::string_view kind, std::string_view message) override {
    std::lock_guard lock(mutex_);
    told_.push_back(std::string(kind) + ": " + std::string(message));
  }
  std::vector<std::string> told() const {
    std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> told_;
};

// A one-answer exchange (an embedding batch here) with a daemon that keeps its exchanges alive is
// bounded on silence as a generation is: ours is killed, said once and started again, and a turn
// that waits is told of the wait and of the replacement.
TEST_F(DaemonHandleHang, AOneAnswerExchangeIsBoundedOnSilenceAndTheTurnIsTold) {
  const std::string stopped = fmt::format("the local model daemon (pid {}) stopped answering; starting it again", ::getpid());
  ScopedStatusCapture capture;
  keep_alive_ms = 100;
  hang_on = "embed";
  auto notices = std::make_shared<RecordedNotices>();
  runtime::TaskContextScope turn(runtime::current_task_context_with([&](runtime::TaskContext& context) {
    context.notices = notices;
  }));
  auto daemon = handle(true);
  auto first = daemon_embed(*daemon, {"a"}, 2, {});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "daemon embed failed: no reply from the daemon within 0.3 s");
  EXPECT_EQ(killed, std::vector<pid_t>{::getpid()});
  EXPECT_EQ(starts, 2) << "started again before the call returned";
  EXPECT_EQ(lines_with(capture, stopped), 1u) << ::testing::PrintToString(capture.lines());
  EXPECT_EQ(notices->told(),
            (std::vector<std::string>{
                fmt::format("daemon: waiting for the local model daemon (pid {}): no answer for 0.15 s; it is started "
                            "again if it stays silent for 0.3 s",
                            ::getpid()),
                "daemon: " + stopped}));
  auto next = daemon_embed(*daemon, {"a"}, 2, {});
  EXPECT_TRUE(next) << next.error().message();
  EXPECT_EQ(starts, 2);
  fake.reset();
}

// How long a one-answer exchange may be silent: a daemon of an earlier release states no
// keep-alive period and keeps only a generation alive, so its one-answer exchanges keep the frame
// limit; a daemon that states a period is given three of them at least, said once. Keep-alives
// are never an answer. Each daemon answers after a second's silence (or keep-alives), past the
// engine's own silence limit.
TEST_F(DaemonHandleHang, AOneAnswerExchangeWaitsWhatItsDaemonStated) {
  struct Row {
    std::string name;
    std::optional<std::uint64_t> period_ms;
    bool keeps_alive;
    std::string said;  // a line on standard error, when one is due
  };
  const Row rows[] = {
      {"a daemon of an earlier release", std::nullopt, false, ""},
      {"a daemon that keeps alive less often", 1000, false,
       fmt::format("the local model daemon (pid {}) says it still works every 1 s; its silence is taken for a hang "
                   "after 3 s, not 0.3 s",
                   ::getpid())},
      {"keep-alives", 100, true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedStatusCapture capture;
    keep_alive_ms = row.period_ms;
    hang_on.reset();
    starts = 0;
    killed.clear();
    auto daemon = handle(true);
    ASSERT_TRUE(daemon->ensure_daemon_connected({})->has_connection());
    fake->on("embed", [keeps = row.keeps_alive](const nlohmann::ordered_json&,
                                                testing::FakeModelDaemon::Replies& replies) {
      for (int beat = 0; beat < 10; ++beat) {
        std::this_thread::sleep_for(100ms);
        if (keeps) replies.send({{"kind", "keep_alive"}});
      }
      replies.send(testing::FakeModelDaemon::embeddings({{1, 0}}));
    });
    auto reply = daemon_embed(*daemon, {"a"}, 2, {});
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->vectors, (std::vector<std::vector<float>>{{1, 0}}));
    EXPECT_TRUE(killed.empty());
    if (!row.said.empty()) {
      EXPECT_EQ(lines_with(capture, row.said), 1u) << ::testing::PrintToString(capture.lines());
    }
    fake.reset();
  }
}

// A served turn that waits for the daemon while another call holds it (a long exchange, a start
// under way) is told so once after a few seconds, and then gets its turn.
TEST_F(DaemonHandleHang, ATurnWaitingForAnotherCallsExchangeIsToldSo) {
  hang_on.reset();
  auto daemon = handle(true);
  std::optional<DaemonHandle::Slot> held = daemon->ensure_daemon_connected({});
  ASSERT_TRUE(held && held->has_connection());
  auto notices = std::make_shared<RecordedNotices>();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    runtime::TaskContextScope turn(runtime::current_task_context_with([&](runtime::TaskContext& context) {
      context.notices = notices;
    }));
    auto slot = daemon->ensure_daemon_connected({});
    got.store(slot.has_value() && slot->has_connection());
  });
  ASSERT_TRUE(testing::eventually([&] { return !notices->told().empty(); }, 30s)) << "the turn was not told";
  EXPECT_FALSE(got.load()) << "told only while it waits";
  held.reset();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(notices->told(),
            (std::vector<std::string>{"daemon: waiting for the local model daemon: another call has used it for 3 s "
                                      "(or it is being started)"}));
  fake.reset();
}

TEST_F(DaemonHandleHang, KeepAlivesAreNotSilence) {
  hang_on.reset();
  auto daemon = handle(true);
  ASSERT_TRUE(daemon->ensure_daemon_connected({})->has_connection());
  fake->on("infer", [](const nlohmann::ordered_json&, testing::FakeModelDaemon::Replies& replies) {
    for (int beat = 0; beat < 5; ++beat) {
      std::this_thread::sleep_for(100ms);
      replies.send(testing::FakeModelDaemon::infer_chunk(""));
    }
    replies.send(testing::FakeModelDaemon::infer_chunk("late"));
    replies.send(testing::FakeModelDaemon::infer_done());
  });
  auto reply = infer(*daemon);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "late");
  EXPECT_TRUE(killed.empty());
}

TEST_F(DaemonHandleHang, ADaemonThisEngineDidNotStartIsNamedAndLeftAlone) {
  ScopedStatusCapture capture;
  hang_on = "infer";
  auto daemon = handle(false);
  auto reply = infer(*daemon);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "daemon inference failed: no reply from the daemon within 0.3 s");
  EXPECT_TRUE(killed.empty());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(lines_with(capture, fmt::format("the local model daemon (pid {}) does not answer; this engine did not "
                                            "start it, so it is left alone",
                                            ::getpid())),
            1u)
      << ::testing::PrintToString(capture.lines());
  EXPECT_EQ(lines_with(capture, "starting it again"), 0u);
  fake.reset();
}

}  // namespace
}  // namespace corvane::daemon
