// The timed runner of verification: limits, what a finished command left behind, start
// failures, the sandbox it always uses, and the Docker command line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "platform/sandbox.h"
#include "support/eventually.h"
#include "support/fake_bwrap.h"
#include "support/live_process.h"
#include "support/temp_dir.h"
#include "tools/sandbox_command.h"
#include "tools/verification/command_executor.h"
#include "tools/verification/docker_command.h"

namespace corvane::tools::verification {
namespace {

using namespace std::chrono_literals;
using platform::SandboxBackend;
using platform::ScopedSandboxProbe;

TEST(CommandExecutorTest, RunsWithinTheLimitOrIsKilledWithItsGroup) {
  ScopedSandboxProbe none({.backend = SandboxBackend::None});
  struct Case {
    const char* name;
    const char* command;
    std::chrono::nanoseconds limit;
    std::string stdout_text;
    std::string stderr_text;
    std::optional<int> exit_code;
    bool timed_out;
  };
  const Case cases[] = {
      {"exits non-zero in time", "echo out; echo err >&2; exit 4", 30s, "out\n", "err\n", 4, false},
      {"sleeps past its limit", "echo partial; sleep 100 & echo $! > bg.pid; sleep 100", 1s, "partial\n", "",
       std::nullopt, true},
      // Exits at once but leaves a background process on its pipes: not waited for.
      {"leaves a background child", "sleep 100 & echo $! > bg.pid; echo done; exit 0", 60s, "done\n", "", 0, false},
      {"invalid UTF-8 replaced", "printf 'a\\377'", 30s, "a\uFFFD", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir ws;
    auto started = std::chrono::steady_clock::now();
    ExecOutput out = run_sandboxed_command(ws.path().string(), c.command, false, c.limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(out.stdout_text, c.stdout_text);
    EXPECT_EQ(out.stderr_text, c.stderr_text);
    EXPECT_EQ(out.exit_code, c.exit_code);
    EXPECT_EQ(out.timed_out, c.timed_out);
    EXPECT_FALSE(out.sandboxed);  // no OS sandbox: plain sh, still run
    if (auto background = testing::read_pid_file(ws / "bg.pid")) {
      EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(*background); }));
    }
  }
}

TEST(CommandExecutorTest, StartFailureIsReportedInTheOutput) {
  for (auto backend : {SandboxBackend::None, SandboxBackend::Bubblewrap}) {
    ScopedSandboxProbe probe({.backend = backend});
    ExecOutput out = run_sandboxed_command("/nonexistent-corvane-dir", "true", false, 5s);
    EXPECT_EQ(out.stderr_text, "failed to spawn: No such file or directory (os error 2)");
    EXPECT_EQ(out.stdout_text, "");
    EXPECT_FALSE(out.exit_code);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.sandboxed, backend != SandboxBackend::None);
  }
}

TEST(CommandExecutorTest, AlwaysWorkspaceWriteAndNetworkOnlyWhenAllowed) {
  testing::FakeBwrap fake;
  ScopedEnv path("PATH", fake.path_with_fake_first());
  ScopedEnv mode("CORVANE_SANDBOX", "ro");  // not consulted here
  ScopedEnv key("CORVANE_KEY", "ck_secret_account_key");
  testing::TempDir ws;
  // The shell's one road: the network is taken away unless allowed, where the kernel lets
  // bubblewrap take it; where it refuses a network namespace the command keeps the network.
  for (bool isolation : {true, false}) {
    ScopedSandboxProbe probe({.backend = SandboxBackend::Bubblewrap, .network_isolation = isolation});
    for (bool allow : {false, true}) {
      ExecOutput out = run_sandboxed_command(ws.path().string(), "echo \"${CORVANE_KEY-unset}\"", allow, 30s);
      EXPECT_EQ(out.stdout_text, "unset\n");
      EXPECT_TRUE(out.sandboxed);
      auto calls = fake.calls();
      ASSERT_FALSE(calls.empty());
      const auto& argv = calls.back();
      const bool unshares_net = std::find(argv.begin(), argv.end(), "--unshare-net") != argv.end();
      EXPECT_EQ(unshares_net, !allow && isolation);
      EXPECT_NE(std::find(argv.begin(), argv.end(), "--bind"), argv.end());
      EXPECT_EQ(argv, tool_command_line(ws.path().string(), "echo \"${CORVANE_KEY-unset}\"",
                                        SandboxMode::WorkspaceWrite, allow)
                          .value())
          << "the shell's line, not a copy of its own";
    }
  }
  // Bubblewrap installed but making no sandbox: refused, as a shell command is, never run bare.
  ScopedEnv off("CORVANE_SANDBOX", "off");
  ScopedSandboxProbe broken({.backend = SandboxBackend::None, .bwrap_installed = true, .failure = "no proc"});
  const std::size_t before = fake.calls().size();
  ExecOutput refused = run_sandboxed_command(ws.path().string(), "touch ran", false, 30s);
  EXPECT_NE(refused.stderr_text.find("Refusing to run the command unconfined"), std::string::npos)
      << refused.stderr_text;
  EXPECT_FALSE(refused.exit_code);
  EXPECT_EQ(fake.calls().size(), before);
  EXPECT_FALSE(std::filesystem::exists(ws / "ran"));
}

TEST(CommandExecutorTest, RealBubblewrapSandboxesTheCommand) {
  if (platform::detect_sandbox_backend() != SandboxBackend::Bubblewrap) {
    GTEST_SKIP() << "bubblewrap is missing or fails its probe on this machine";
  }
  testing::TempDir ws;
  std::filesystem::create_directories(ws / ".git");
  SandboxedExecutor executor;
  ExecOutput out = executor.run(ws.path().string(),
                                "echo ok > a.txt; touch .git/x 2>/dev/null || echo git-protected; "
                                "tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' '",
                                false, 30s);
  EXPECT_TRUE(out.sandboxed);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_text, "git-protected\nlo\n");
  EXPECT_TRUE(std::filesystem::exists(ws / "a.txt"));
  EXPECT_TRUE(executor.program_on_path("sh"));
  EXPECT_FALSE(executor.program_on_path("corvane-no-such-program"));
}

// A fake "docker" that answers as the test's script says.
class ScriptedDocker {
 public:
  explicit ScriptedDocker(const std::string& script) {
    testing::write_text(dir_ / "docker", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir_ / "args.log").string() +
                                             "'\n" + script);
    ::chmod((dir_ / "docker").c_str(), 0755);
  }
  std::string path() const { return dir_.path().string() + ":/usr/bin:/bin"; }
  std::string args() const { return testing::read_text(dir_ / "args.log"); }

 private:
  testing::TempDir dir_;
};

TEST(DockerCommandTest, OkOnlyForAZeroExitInTimeAndOutputIsStdoutThenStderr) {
  struct Case {
    const char* name;
    const char* script;
    unsigned seconds;
    bool ok;
    std::string output;
  };
  const Case cases[] = {
      {"success", "echo out; echo err >&2; exit 0", 30, true, "out\nerr\n"},
      {"failure", "echo 'no such container' >&2; exit 1", 30, false, "no such container\n"},
      {"hangs", "echo waiting; sleep 100", 1, false, "waiting\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDocker docker(c.script);
    ScopedEnv path("PATH", docker.path());
    DockerResult result = run_docker({"ps", "-a"}, c.seconds);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(docker.args(), "ps -a\n");
  }
}

TEST(DockerCommandTest, MissingDockerAndContainerRemoval) {
  testing::TempDir empty;
  {
    ScopedEnv path("PATH", empty.path().string());
    DockerResult result = run_docker({"info"}, 8);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.output.starts_with("docker not runnable: ")) << result.output;
  }
  ScriptedDocker docker("exit 1");
  ScopedEnv path("PATH", docker.path());
  remove_container("corvane-verify-1-2");
  EXPECT_EQ(docker.args(), "rm -f corvane-verify-1-2\n");
}

}  // namespace
}  // namespace corvane::tools::verification
