// How long a run lasts: it ends with its direct child, whatever the child left running, and
// at the deadline the whole group goes.
#include <csignal>
#include <chrono>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/live_process.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

ProcessSpec shell(const std::string& script, const testing::TempDir& dir) {
  return {.argv = {"sh", "-c", script, "sh", (dir / "bg.pid").string()}, .environment = {"PATH=/usr/bin:/bin"}};
}

TEST(ProcessLifetimeTest, RunEndsWithTheDirectChildAndKillsWhatItLeftBehind) {
  struct Case {
    const char* name;
    const char* script;
    const char* stdout_text;
    int exit_code;
  };
  const Case cases[] = {
      // The background process inherits both pipes and would hold them for 100 s.
      {"background holds the pipes", "sleep 100 & echo $! > \"$1\"; echo done; exit 3", "done\n", 3},
      // Output written just before the exit is still read.
      {"last words", "sleep 100 & echo $! > \"$1\"; printf 'a%.0s' $(seq 1 5000); echo", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto started = std::chrono::steady_clock::now();
    auto result = run_process(shell(c.script, dir), {.timeout = 60s});
    ASSERT_TRUE(result) << result.error().display();
    // Far below the background sleep and the limit: the run did not wait for either.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit_code, c.exit_code);
    if (c.stdout_text != nullptr) {
      EXPECT_EQ(result->stdout_text, c.stdout_text);
    } else {
      EXPECT_EQ(result->stdout_text, std::string(5000, 'a') + "\n");
    }
    auto background = testing::read_pid_file(dir / "bg.pid");
    ASSERT_TRUE(background);
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(*background); }));
  }
}

TEST(ProcessLifetimeTest, DeadlineKillsTheGroupAndKeepsThePartialOutput) {
  struct Case {
    const char* name;
    const char* script;
    const char* stdout_text;
  };
  const Case cases[] = {
      {"sleeping with a background child", "sleep 100 & echo $! > \"$1\"; echo started; sleep 100", "started\n"},
      // A child that closed its output is still bounded by the deadline.
      {"closed its output", "sleep 100 & echo $! > \"$1\"; echo started; exec >&- 2>&-; sleep 100", "started\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto result = run_process(shell(c.script, dir), {.timeout = 1s});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(result->timed_out);
    EXPECT_FALSE(result->exit_code);
    EXPECT_EQ(result->signal, SIGKILL);
    EXPECT_EQ(result->stdout_text, c.stdout_text);
    auto background = testing::read_pid_file(dir / "bg.pid");
    ASSERT_TRUE(background);
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(*background); }));
  }
}

TEST(ProcessLifetimeTest, ChildThatEndsBeforeTheDeadlineIsNotTimedOut) {
  testing::TempDir dir;
  auto result = run_process(shell("exit 7", dir), {.timeout = 30s});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 7);
}

TEST(ProcessLifetimeTest, EnvironmentWithoutDropsOnlyTheNamedVariables) {
  ScopedEnv key("CORVANE_KEY", "secret-value");
  ScopedEnv near("CORVANE_KEY_HINT", "kept");
  auto environment = current_environment_without({"CORVANE_KEY"});
  bool has_key = false, has_hint = false;
  for (const auto& entry : environment) {
    has_key = has_key || entry.starts_with("CORVANE_KEY=");
    has_hint = has_hint || entry == "CORVANE_KEY_HINT=kept";
  }
  EXPECT_FALSE(has_key);
  EXPECT_TRUE(has_hint);
}

}  // namespace
}  // namespace corvane::platform
