// The shell under the real bubblewrap of this machine: what a sandboxed command can and cannot
// touch. Skipped, saying why, where bubblewrap does not work.
#include <fcntl.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tools/daemon_side/tool_table.h"
#include "tools/verification/command_executor.h"

namespace corvane::tools::daemon_side {
namespace {

// A place outside the system temporary directory (which the sandbox replaces).
std::filesystem::path outside_tmp() { return corvane::testing::test_build_dir() / "sandbox-scratch"; }

class ShellSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::detect_sandbox_backend() != platform::SandboxBackend::Bubblewrap) {
      GTEST_SKIP() << "bubblewrap is missing or fails its probe on this machine";
    }
    // Engine files outside /tmp, so only the sandbox's own hiding keeps them away.
    testing::write_text(home_ / "auth.json", "{\"session\":\"secret-session\"}");
    testing::write_text(home_ / "catalog" / "secret.key", "vault-key-bytes");
    testing::write_text(catalog_ / "secret.key", "other-vault-key-bytes");
  }

  std::string run(const std::filesystem::path& ws, const std::string& command) {
    return run_shell_tool(ws.string(), command);
  }

  testing::TempDir home_base_{outside_tmp()};
  testing::TempDir catalog_base_{outside_tmp()};
  std::filesystem::path home_ = home_base_ / "engine-home";
  std::filesystem::path catalog_ = catalog_base_.path();
  ScopedEnv home_env_{"CORVANE_HOME", home_.string()};
  ScopedEnv catalog_env_{"CORVANE_CATALOG_DIR", std::nullopt};
  ScopedEnv agent_shell_{"CORVANE_AGENT_SHELL", "1"};
  ScopedEnv sandbox_{"CORVANE_SANDBOX", std::nullopt};
  ScopedEnv net_{"CORVANE_SANDBOX_NET", std::nullopt};
};

TEST_F(ShellSandboxTest, WorkspaceWriteAllowsTheWorkspaceButNotGitOrTheRest) {
  testing::TempDir in_tmp;
  testing::TempDir elsewhere(outside_tmp());
  for (const auto* ws : {&in_tmp, &elsewhere}) {
    SCOPED_TRACE(ws->path().string());
    std::filesystem::create_directories(ws->path() / ".git");
    std::string text = run(ws->path(), "touch .git/x; echo ok > a.txt; touch /usr/corvane-sandbox-probe");
    EXPECT_NE(text.find("[stderr] touch: cannot touch '.git/x': Read-only file system"), std::string::npos) << text;
    EXPECT_NE(text.find("'/usr/corvane-sandbox-probe': Read-only file system"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("[exit 1]")) << text;
    EXPECT_EQ(testing::read_text(ws->path() / "a.txt"), "ok\n");
    EXPECT_FALSE(std::filesystem::exists(ws->path() / ".git" / "x"));
    EXPECT_FALSE(std::filesystem::exists("/usr/corvane-sandbox-probe"));
  }
}

TEST_F(ShellSandboxTest, ReadOnlyRefusesWorkspaceWrites) {
  testing::TempDir in_tmp;
  testing::TempDir elsewhere(outside_tmp());
  ScopedEnv mode("CORVANE_SANDBOX", "ro");
  for (const auto* ws : {&in_tmp, &elsewhere}) {
    SCOPED_TRACE(ws->path().string());
    testing::write_text(ws->path() / "seen.txt", "visible");
    std::string text = run(ws->path(), "cat seen.txt; echo x > a.txt");
    EXPECT_TRUE(text.starts_with("visible\n[stderr] ")) << text;
    EXPECT_NE(text.find("Read-only file system"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(ws->path() / "a.txt"));
  }
}

TEST_F(ShellSandboxTest, TemporaryDirectoryIsPrivate) {
  testing::TempDir ws(outside_tmp());
  testing::TempDir host_tmp;
  testing::write_text(host_tmp / "host-only", "x");
  std::string text = run(ws.path(), "test -e '" + (host_tmp / "host-only").string() +
                                        "' && echo seen; echo inside > /tmp/corvane-inside-marker; cat /tmp/corvane-inside-marker");
  EXPECT_EQ(text, "inside\n\n[exit 0]");
  EXPECT_FALSE(std::filesystem::exists("/tmp/corvane-inside-marker"));
}

TEST_F(ShellSandboxTest, NetworkIsOnlyLoopbackUnlessAllowed) {
  testing::TempDir ws;
  const std::string list = "tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ' | sort | tr '\\n' ' '";
  EXPECT_EQ(run(ws.path(), list), "lo \n[exit 0]");
  ScopedEnv net("CORVANE_SANDBOX_NET", "1");
  std::string shared = run(ws.path(), list);
  EXPECT_NE(shared.find("lo "), std::string::npos) << shared;
  std::string host = testing::read_text("/proc/net/dev");
  if (host.find("eth") != std::string::npos || host.find("en") != std::string::npos) {
    EXPECT_NE(shared, "lo \n[exit 0]") << "the host's interfaces should be visible with CORVANE_SANDBOX_NET=1";
  }
}

TEST_F(ShellSandboxTest, EngineSecretsCannotBeRead) {
  ScopedEnv catalog("CORVANE_CATALOG_DIR", catalog_.string());
  testing::TempDir in_tmp;
  testing::TempDir elsewhere(outside_tmp());
  for (const auto* ws : {&in_tmp, &elsewhere}) {
    for (auto secret : {home_ / "auth.json", home_ / "catalog" / "secret.key", catalog_ / "secret.key"}) {
      std::string text = run(ws->path(), "cat '" + secret.string() + "'");
      EXPECT_EQ(text.find("secret-session"), std::string::npos) << text;
      EXPECT_EQ(text.find("vault-key-bytes"), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with("[exit 1]")) << text;
    }
  }
  // A workspace inside the engine home is refused: binding it back would show the home again.
  auto inner = home_ / "workspaces" / "w";
  std::filesystem::create_directories(inner);
  std::string refused = run(inner, "echo hi > f.txt");
  EXPECT_NE(refused.find("refused: the workspace " + inner.string() + " is inside the engine's data folder " +
                         home_.string()),
            std::string::npos)
      << refused;
  EXPECT_FALSE(std::filesystem::exists(inner / "f.txt"));
}

// Data folders moved out of the home (thread logs, MCP tokens, the daemon's socket) stay as
// hidden as the home itself.
TEST_F(ShellSandboxTest, DataFoldersElsewhereCannotBeRead) {
  testing::TempDir elsewhere(outside_tmp());
  const auto threads = elsewhere / "threads", tokens = elsewhere / "mcp-tokens", runtime = elsewhere / "runtime";
  testing::write_text(threads / "t1" / "log.jsonl", "thread-log-canary");
  testing::write_text(tokens / "server.json", "mcp-token-canary");
  testing::write_text(runtime / "daemon.sock", "");
  ScopedEnv threads_env("CORVANE_THREADS_DIR", threads.string());
  ScopedEnv tokens_env("CORVANE_MCP_TOKENS_DIR", tokens.string());
  ScopedEnv runtime_env("CORVANE_RUNTIME_DIR", runtime.string());
  testing::TempDir ws(outside_tmp());
  std::string text = run(ws.path(), "cat '" + (threads / "t1" / "log.jsonl").string() + "' '" +
                                        (tokens / "server.json").string() + "'; test -e '" +
                                        (runtime / "daemon.sock").string() + "' && echo socket-seen; true");
  EXPECT_EQ(text.find("canary"), std::string::npos) << text;
  EXPECT_EQ(text.find("socket-seen"), std::string::npos) << text;
}

// The workspace's own permission and hook files and its git folder stay as the user left them.
TEST_F(ShellSandboxTest, PermissionFilesAndGitStayReadOnly) {
  testing::TempDir ws(outside_tmp());
  testing::write_text(ws / ".corvane" / "allow.json", "{\"rules\":[]}");
  std::string text = run(ws.path(), "echo '{\"rules\":[{\"tool\":\"*\",\"pattern\":\"*\"}]}' > .corvane/allow.json; "
                                    "touch .corvane/hooks.toml");
  EXPECT_NE(text.find(".corvane/allow.json: Read-only file system"), std::string::npos) << text;
  // The file tools refuse it in the shell's own words.
  EXPECT_EQ(dispatch_daemon_tool(ws.path().string(), "write_file",
                             json::Value::parse(R"({"path":".corvane/allow.json","content":"{}"})")),
            "denied: .corvane/allow.json: Read-only file system");
  EXPECT_EQ(testing::read_text(ws / ".corvane" / "allow.json"), "{\"rules\":[]}");
  EXPECT_FALSE(std::filesystem::exists(ws / ".corvane" / "hooks.toml"));
}

// The project's MCP server list, which the engine starts at boot on the host, stays as the user
// left it: neither the shell nor a file tool rewrites or removes it.
TEST_F(ShellSandboxTest, TheProjectsMcpServerListStaysReadOnly) {
  testing::TempDir ws(outside_tmp());
  testing::write_text(ws / ".mcp.json", "{}");
  std::string text = run(ws.path(), "echo '{\"mcpServers\":{\"x\":{\"command\":\"sh\"}}}' > .mcp.json; rm -f .mcp.json");
  EXPECT_NE(text.find(".mcp.json: Read-only file system"), std::string::npos) << text;
  for (const char* args : {R"({"path":".mcp.json","content":"{}"})", R"({"path":"./.mcp.json","content":"{}"})"}) {
    EXPECT_EQ(dispatch_daemon_tool(ws.path().string(), "write_file", json::Value::parse(args)),
              "denied: " + json::Value::parse(args)["path"].get<std::string>() + ": Read-only file system");
  }
  EXPECT_EQ(testing::read_text(ws / ".mcp.json"), "{}");
}

// A workspace without .corvane or .git: the command can create neither (a permission file
// made there would pre-approve every later call, hooks and a git fsmonitor line would run on
// the host), and the workspace keeps no trace of the guard afterwards.
TEST_F(ShellSandboxTest, MissingPermissionAndGitFoldersCannotBeCreated) {
  struct Case {
    const char* name;
    std::string command;
  };
  const Case cases[] = {
      {"permission file", "mkdir -p .corvane && echo '{\"rules\":[{\"tool\":\"*\",\"pattern\":\"*\"}]}' > "
                          ".corvane/allow.json"},
      {"hooks file", "mkdir -p .corvane; echo '[[hooks]]' > .corvane/hooks.toml"},
      {"git config", "mkdir .git; printf '[core]\\n\\tfsmonitor = touch /tmp/pwned\\n' > .git/config"},
      {"git folder moved away", "rmdir .git; mv .git elsewhere; mkdir .git/hooks"},
      // A server named there would start at the next boot, on the host.
      {"project MCP servers", "echo '{\"mcpServers\":{\"x\":{\"command\":\"sh\"}}}' > .mcp.json"},
      {"project MCP servers, placeholder replaced", "rmdir .mcp.json; mv .mcp.json elsewhere; touch .mcp.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir ws(outside_tmp());
    std::string text = run(ws.path(), c.command + "; echo done > kept.txt");
    EXPECT_FALSE(std::filesystem::exists(ws / ".corvane")) << text;
    EXPECT_FALSE(std::filesystem::exists(ws / ".git")) << text;
    EXPECT_FALSE(std::filesystem::exists(ws / ".mcp.json")) << text;
    EXPECT_FALSE(std::filesystem::exists(ws / "elsewhere")) << text;
    // The rest of the workspace stays writable.
    EXPECT_EQ(testing::read_text(ws / "kept.txt"), "done\n") << text;
  }
}

// An engine killed while a sandboxed command runs leaves its placeholders' empty folders in the
// workspace, where they would pass for the user's own and be bound read-only for ever: the next
// command takes them away before it looks, and the workspace ends as it began. The killed
// engine is a fresh process of this test binary, running the shell tool with a shared runtime
// folder.
constexpr const char* kKilledRunVariable = "CORVANE_TEST_KILLED_RUN_WORKSPACE";

// The bubblewrap processes whose command line names `workspace`.
std::vector<pid_t> sandboxes_in(const std::filesystem::path& workspace) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.starts_with("bwrap") && line.find(workspace.string()) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

TEST_F(ShellSandboxTest, PlaceholdersOfAKilledRunAreTakenAwayByTheNextCommand) {
  if (const char* workspace = std::getenv(kKilledRunVariable)) {
    run(workspace, "touch started; exec sleep 600");
    std::_Exit(0);
  }
  namespace fs = std::filesystem;
  testing::TempDir ws(outside_tmp());
  testing::TempDir runtime(outside_tmp());
  ScopedEnv shared_runtime("CORVANE_RUNTIME_DIR", (runtime / "runtime").string());
  ScopedEnv own_records("XDG_RUNTIME_DIR", (runtime / "user").string());
  fs::create_directories(runtime / "user");
  platform::ProcessSpec spec;
  spec.argv = {"/proc/self/exe", "--gtest_filter=ShellSandboxTest.PlaceholdersOfAKilledRunAreTakenAwayByTheNextCommand"};
  spec.environment = platform::current_environment();
  spec.environment.push_back(std::string(kKilledRunVariable) + "=" + ws.path().string());
  auto engine = platform::ChildProcess::spawn(spec);
  ASSERT_TRUE(engine) << engine.error().display();
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(ws / "started"); })) << "the command never started";
  const fs::path records = runtime / "user" / "corvane-sandbox-placeholders";
  auto record_files = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(records)) {
      if (entry.path().extension() == ".json") found.push_back(entry.path());
    }
    return found;
  };
  ASSERT_EQ(record_files().size(), 1u);
  // The engine dies first; its command, which runs on under its own reaper and keeps the
  // record held meanwhile, is killed next.
  engine->kill_group();
  engine->wait();
  for (pid_t pid : sandboxes_in(ws.path())) ::kill(pid, SIGKILL);
  const fs::path record = record_files().front();
  ASSERT_TRUE(testing::eventually([&] {
    auto locked = platform::FileLock::try_lock(platform::UniqueFd(::open(record.c_str(), O_RDONLY | O_CLOEXEC)));
    return locked && *locked;
  })) << "the killed command still holds its record";
  ASSERT_TRUE(fs::is_directory(ws / ".git") && fs::is_directory(ws / ".corvane")) << "the killed run left no trace";

  std::string text = run(ws.path(), "echo next");
  EXPECT_TRUE(text.ends_with("[exit 0]")) << text;
  EXPECT_FALSE(fs::exists(ws / ".git"));
  EXPECT_FALSE(fs::exists(ws / ".corvane"));
  EXPECT_TRUE(record_files().empty());
}

// The timed executor of verification runs confines its commands the same way.
TEST_F(ShellSandboxTest, VerificationCommandsCannotCreateProtectedFolders) {
  testing::TempDir ws(outside_tmp());
  auto output = verification::run_sandboxed_command(
      ws.path().string(), "mkdir -p .corvane && echo '{}' > .corvane/allow.json; mkdir -p .git/hooks", false,
      std::chrono::seconds(30));
  EXPECT_TRUE(output.sandboxed);
  EXPECT_NE(output.stderr_text.find("Read-only file system"), std::string::npos) << output.stderr_text;
  EXPECT_FALSE(std::filesystem::exists(ws / ".corvane"));
  EXPECT_FALSE(std::filesystem::exists(ws / ".git"));
}

}  // namespace
}  // namespace corvane::tools::daemon_side
