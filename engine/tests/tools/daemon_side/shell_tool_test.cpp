// The agent's shell: who may run it, what text comes back, and how each command is confined
// (through a recording stand-in for bubblewrap).
#include <gtest/gtest.h>

#include <algorithm>

#include "config/trust_store.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "platform/sandbox.h"
#include "support/eventually.h"
#include "support/fake_bwrap.h"
#include "support/live_process.h"
#include "support/temp_dir.h"
#include "tools/daemon_side/tool_table.h"

namespace corvane::tools::daemon_side {
namespace {

using platform::SandboxBackend;
using platform::ScopedSandboxProbe;

constexpr std::string_view kDisabled =
    "shell disabled — command execution is unavailable in this session (this directory isn't trusted). Retrying, "
    "changing the command, or adding env vars will NOT enable it. Do not call shell or check again. Create files "
    "with write_file, and put any commands that must run (install deps, start the server, curl/tests) in a README "
    "for the user to run after they `/trust add` here.";

void trust(const std::filesystem::path& dir) {
  config::TrustStore store = config::load_trust_store();
  config::add_trusted_dir(store, dir.string());
  ASSERT_TRUE(config::save_trust_store(store));
}

// A trusted workspace with the sandbox switched off unless a test says otherwise.
class ShellToolTest : public ::testing::Test {
 protected:
  void SetUp() override { trust(ws_.path()); }
  std::string ws() const { return ws_.path().string(); }

  testing::TempDir ws_;
  ScopedEnv sandbox_{"CORVANE_SANDBOX", "0"};
  ScopedEnv agent_shell_{"CORVANE_AGENT_SHELL", std::nullopt};
  ScopedEnv timeout_{"CORVANE_SHELL_TIMEOUT_SECS", std::nullopt};
};

TEST_F(ShellToolTest, OnlyTrustOrTheExactSwitchUnlocksTheShell) {
  testing::TempDir untrusted;
  struct Case {
    std::optional<std::string> agent_shell;
    bool trusted;
    bool allowed;
  };
  const Case cases[] = {
      {"1", false, true},     {" 1", false, false},        {"true", false, false},
      {"1 ", false, false},   {std::nullopt, false, false}, {std::nullopt, true, true},
      {"0", true, true},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CORVANE_AGENT_SHELL", c.agent_shell);
    const std::string dir = c.trusted ? ws() : untrusted.path().string();
    SCOPED_TRACE(c.agent_shell.value_or("(unset)") + (c.trusted ? " trusted" : " untrusted"));
    EXPECT_EQ(shell_tool_allowed(dir), c.allowed);
    std::string text = run_shell_tool(dir, "echo ran");
    EXPECT_EQ(text, c.allowed ? "ran\n\n[exit 0]" : std::string(kDisabled));
  }
}

TEST_F(ShellToolTest, TextCarriesOutputStderrAndExitLine) {
  struct Case {
    const char* command;
    std::string text;
  };
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", "out\n\n[stderr] err\n\n[exit 3]"},
      {"printf ok", "ok\n[exit 0]"},
      // Spaces around the command are kept and harmless.
      {"  printf 'a  b'  ", "a  b\n[exit 0]"},
      // Killed by a signal: -1, and an empty stderr adds nothing.
      {"printf before; kill -9 $$", "before\n[exit -1]"},
      {"printf '\\377'", "\uFFFD\n[exit 0]"},
      {"echo \"key=${CORVANE_KEY-unset}\"", "key=unset\n\n[exit 0]"},
      {"   ", "empty command"},
      {"\t\n", "empty command"},
  };
  ScopedEnv key("CORVANE_KEY", "ck_secret_account_key");
  for (const auto& c : cases) EXPECT_EQ(run_shell_tool(ws(), c.command), c.text) << c.command;
}

// A command that ran did what the tool was asked: a failing test run, a grep that matches
// nothing or a `test -f` is an answer for the model, its exit code the outcome's cause. Only
// the tool's own failures, and a command the time limit ended, are failed actions.
TEST_F(ShellToolTest, ACommandThatRanSucceedsWithItsExitCodeAsTheCause) {
  struct Case {
    const char* command;
    bool trusted;
    ActionStatus status;
    std::optional<std::string> cause;
  };
  const Case cases[] = {
      {"printf ok", true, ActionStatus::Ok, std::nullopt},
      {"exit 3", true, ActionStatus::Ok, "exit 3"},
      {"grep -q absent /dev/null", true, ActionStatus::Ok, "exit 1"},
      {"test -f missing.txt", true, ActionStatus::Ok, "exit 1"},
      {"kill -9 $$", true, ActionStatus::Ok, "exit -1"},
      {"   ", true, ActionStatus::Failed, std::nullopt},
      {"printf ok", false, ActionStatus::Failed, std::nullopt},
  };
  for (const auto& c : cases) {
    const ShellOutcome ran = run_shell_tool(ws(), c.command, c.trusted);
    EXPECT_EQ(action_status_name(ran.status), action_status_name(c.status)) << c.command << ": " << ran.text;
    EXPECT_EQ(ran.cause, c.cause) << c.command;
  }
  ScopedEnv limit("CORVANE_SHELL_TIMEOUT_SECS", "1");
  const ShellOutcome ended = run_shell_tool(ws(), "sleep 100", true);
  EXPECT_EQ(ended.status, ActionStatus::Failed) << ended.text;
  EXPECT_EQ(ended.cause, std::string(kShellTimedOutCause));
}

TEST_F(ShellToolTest, OutputIsCutAt4000CharactersExitLineIncluded) {
  // "\n[exit 0]" is 9 characters: 3991 characters of output make a text of exactly 4000.
  struct Case {
    int output_chars;
    std::string text;
  };
  const Case cases[] = {
      {3991, std::string(3991, 'a') + "\n[exit 0]"},
      {3992, std::string(3992, 'a') + "\n[exit 0" + "…"},
      {5000, std::string(4000, 'a') + "…"},
  };
  for (const auto& c : cases) {
    auto command = "head -c " + std::to_string(c.output_chars) + " /dev/zero | tr '\\0' a";
    EXPECT_EQ(run_shell_tool(ws(), command), c.text) << c.output_chars;
  }
  // Characters, not bytes: 3991 two-byte characters fit too.
  std::string two_byte;
  for (int i = 0; i < 3991; ++i) two_byte += "é";
  testing::write_text(ws_ / "wide.txt", two_byte);
  EXPECT_EQ(run_shell_tool(ws(), "cat wide.txt"), two_byte + "\n[exit 0]");
}

// Also a child that left the process group (`setsid`): the reply says everything was killed,
// so it must be.
TEST_F(ShellToolTest, TimeLimitKillsTheCommandAndWhatItStartedAndKeepsTheOutput) {
  ScopedEnv limit("CORVANE_SHELL_TIMEOUT_SECS", "1");
  for (std::string launcher : {"", "setsid "}) {
    std::string text = run_shell_tool(ws(), launcher + "sleep 100 & echo $! > bg.pid; echo started; sleep 100");
    EXPECT_EQ(text,
              "started\n\n[timed out after 1 s — the command and everything it started were killed]\n[exit -1]");
    auto background = testing::read_pid_file(ws_ / "bg.pid");
    ASSERT_TRUE(background);
    EXPECT_FALSE(testing::process_alive(*background)) << launcher;
  }
}

TEST_F(ShellToolTest, TimeLimitSettingFallsBackTo600Seconds) {
  struct Case {
    std::optional<std::string> value;
    long seconds;
  };
  const Case cases[] = {{std::nullopt, 600}, {"5", 5}, {"0", 600}, {"-3", 600}, {"abc", 600}, {" 5", 600},
                        {"5s", 600},         {"", 600}};
  ScopedStatusCapture status;
  for (const auto& c : cases) {
    ScopedEnv env("CORVANE_SHELL_TIMEOUT_SECS", c.value);
    EXPECT_EQ(shell_timeout().count(), c.seconds) << c.value.value_or("(unset)");
  }
  // Each refused value is said once; unset and empty are not refusals.
  const auto lines = status.lines();
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[2].find("corvane: CORVANE_SHELL_TIMEOUT_SECS=abc is not a whole number; using 600"), std::string::npos)
      << lines[2];
}

TEST_F(ShellToolTest, FinishedCommandDoesNotWaitForItsBackgroundChild) {
  for (std::string launcher : {"", "setsid "}) {
    std::string text = run_shell_tool(ws(), launcher + "sleep 100 & echo $! > bg.pid; echo done");
    EXPECT_EQ(text, "done\n\n[exit 0]");
    auto background = testing::read_pid_file(ws_ / "bg.pid");
    ASSERT_TRUE(background);
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(*background); })) << launcher;
  }
}

TEST_F(ShellToolTest, ExplicitSandboxWithoutBackendRefusesAndRunsNothing) {
  ScopedSandboxProbe none({.backend = SandboxBackend::None});
  for (const char* mode : {"1", "ro"}) {
    ScopedEnv env("CORVANE_SANDBOX", mode);
    std::string text = run_shell_tool(ws(), "touch ran");
    EXPECT_TRUE(text.starts_with("shell error: CORVANE_SANDBOX=")) << text;
    EXPECT_TRUE(text.ends_with("Refusing to run the command unconfined.")) << text;
    EXPECT_FALSE(std::filesystem::exists(ws_ / "ran"));
  }
  // Unset with no backend: unconfined.
  ScopedEnv unset("CORVANE_SANDBOX", std::nullopt);
  EXPECT_EQ(run_shell_tool(ws(), "touch ran; printf ok"), "ok\n[exit 0]");
  EXPECT_TRUE(std::filesystem::exists(ws_ / "ran"));
}

// Bubblewrap installed but no sandbox made (as inside an enclosure whose nested form fails): the
// default is no longer unconfined. Shell and check are refused, failed, with nothing run; the
// first refusal is said once on standard error with bubblewrap's own line; off still runs.
TEST_F(ShellToolTest, InstalledBubblewrapThatMakesNoSandboxRefusesByDefaultAndSaysItOnce) {
  const std::string line = "bwrap: Can't mount proc on /proc: Operation not permitted (shell row)";
  ScopedSandboxProbe broken({.bwrap_installed = true, .failure = line});
  ScopedEnv unset("CORVANE_SANDBOX", std::nullopt);
  ScopedStatusCapture said;
  for (const char* tool : {"shell", "check", "shell"}) {
    SCOPED_TRACE(tool);
    auto ran = dispatch_daemon_tool(ws(), tool, json::Value{{"cmd", "touch ran"}}, DaemonToolOptions{true});
    EXPECT_EQ(ran.status, ActionStatus::Failed) << ran.text;
    EXPECT_NE(ran.text.find("shell error: CORVANE_SANDBOX=workspace-write in force but no kernel sandbox is available "
                            "(bubblewrap is installed but cannot make a sandbox here: " +
                            line + "). Refusing to run the command unconfined."),
              std::string::npos)
        << ran.text;
    EXPECT_FALSE(std::filesystem::exists(ws_ / "ran"));
  }
  const auto lines = said.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(line) != std::string::npos; }),
            1)
      << ::testing::PrintToString(lines);
  ScopedEnv off("CORVANE_SANDBOX", "off");
  EXPECT_EQ(run_shell_tool(ws(), "touch ran; printf ok"), "ok\n[exit 0]");
}

TEST_F(ShellToolTest, BubblewrapGetsTheGoldenVectorForEachModeAndNetworkSetting) {
  testing::FakeBwrap fake;
  ScopedEnv path("PATH", fake.path_with_fake_first());
  testing::TempDir home_base;
  ScopedEnv home("CORVANE_HOME", home_base.path().string());
  ScopedEnv catalog("CORVANE_CATALOG_DIR", std::nullopt);
  ScopedEnv shell("CORVANE_AGENT_SHELL", "1");  // the trust store lives in the replaced home
  const std::string w = ws();
  const std::string h = home_base.path().string();
  using Argv = std::vector<std::string>;
  const Argv base = {"bwrap", "--die-with-parent", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                     "--unshare-uts"};
  const Argv root = {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"};
  // The workspace holds no protected path: each is held by a read-only placeholder.
  const Argv write = {"--bind",        w,           w,          "--tmpfs",       w + "/.git",
                      "--remount-ro",  w + "/.git", "--tmpfs",  w + "/.corvane", "--remount-ro",
                      w + "/.corvane", "--tmpfs",   w + "/.mcp.json", "--remount-ro", w + "/.mcp.json"};
  const Argv read_only_back = {"--ro-bind", w, w};  // the workspace lies in the private /tmp
  struct Case {
    const char* name;
    std::optional<std::string> mode;
    std::optional<std::string> net;
    bool probe_isolates;
    bool unshare_net;
    const Argv& workspace_mounts;
  };
  const Case cases[] = {
      {"default", std::nullopt, std::nullopt, true, true, write},
      {"workspace-write", "workspace-write", std::nullopt, true, true, write},
      {"read-only", "read-only", std::nullopt, true, true, read_only_back},
      {"network kept", "1", "1", true, false, write},
      {"read-only, network kept", "ro", "1", true, false, read_only_back},
      {"no network namespaces here", "1", std::nullopt, false, false, write},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv mode("CORVANE_SANDBOX", c.mode);
    ScopedEnv net("CORVANE_SANDBOX_NET", c.net);
    ScopedSandboxProbe probe({.backend = SandboxBackend::Bubblewrap, .network_isolation = c.probe_isolates});
    const size_t before = fake.calls().size();
    EXPECT_EQ(run_shell_tool(w, " printf \"$PWD\" "), w + "\n[exit 0]");
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), before + 1);
    Argv expected = base;
    if (c.unshare_net) expected.emplace_back("--unshare-net");
    expected.insert(expected.end(), root.begin(), root.end());
    expected.insert(expected.end(), c.workspace_mounts.begin(), c.workspace_mounts.end());
    expected.emplace_back("--tmpfs");
    expected.push_back(h);
    for (const std::string& arg : {std::string("--chdir"), w, std::string("sh"), std::string("-c"),
                                   std::string(" printf \"$PWD\" ")}) {
      expected.push_back(arg);
    }
    EXPECT_EQ(calls.back(), expected);
  }
  // A blank command starts nothing, sandbox or not.
  ScopedSandboxProbe probe({.backend = SandboxBackend::Bubblewrap, .network_isolation = true});
  ScopedEnv mode("CORVANE_SANDBOX", "1");
  const size_t before = fake.calls().size();
  EXPECT_EQ(run_shell_tool(w, "  "), "empty command");
  EXPECT_EQ(fake.calls().size(), before);
  // The account key stays out of the sandbox's environment too.
  ScopedEnv key("CORVANE_KEY", "ck_secret_account_key");
  EXPECT_EQ(run_shell_tool(w, "echo \"${CORVANE_KEY-unset}\""), "unset\n\n[exit 0]");
}

}  // namespace
}  // namespace corvane::tools::daemon_side
