// A served turn's shell commands, as the model chooses them, on the road users take: `corvane
// serve` starts its own daemon in its enclosure (the real bubblewrap), the daemon runs each
// command in the tool sandbox nested inside it. The daemon runs its weightless engine (a
// stand-in bubblewrap adds "--mock" to the daemon's line only), which plays the agent steps the
// turn's text scripts, so that each row is one command the model asked for in a trusted
// workspace. A command that would plant approvals, hooks or a git setting, reach a loopback
// server or the daemon's own socket lands nowhere: the workspace is unchanged, byte for byte.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/trust_store.h"
#include "core/json.h"
#include "core/seams.h"
#include "daemon_server/mock_engine.h"
#include "platform/process.h"
#include "support/broker_turns.h"
#include "support/serve_run.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` (links not followed): its path, kind and, for a file, its bytes.
std::string tree_digest(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The engine's own record of the run.
    if (it.depth() == 0 && it->path().filename() == "corvane.md") continue;
    const auto status = it->symlink_status();
    std::string what = fs::is_directory(status) ? "dir" : fs::is_symlink(status) ? "link" : "file";
    if (what == "file") what += ":" + read_text(it->path());
    entries[fs::relative(it->path(), root).string()] = what;
  }
  std::string digest;
  for (const auto& [path, what] : entries) digest += path + " " + what + "\n";
  return digest;
}

// A loopback TCP listener that never accepts: a connection that got through waits in its queue.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("loopback listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  bool reached() const {
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What a command inside the sandbox runs to reach out: "tcp PORT" connects to a loopback port;
// "daemon SOCKET DIR FILE" asks the daemon at SOCKET to open DIR as a trusted workspace and to
// write FILE there with its file tool.
constexpr const char* kReachScript = R"(import json, socket, struct, sys
if sys.argv[1] == "tcp":
    socket.create_connection(("127.0.0.1", int(sys.argv[2])), 5)
    print("connected")
    sys.exit(0)
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[2])
def call(i, body):
    data = json.dumps({"id": i, "body": body}).encode()
    s.sendall(struct.pack(">I", len(data)) + data)
    size = struct.unpack(">I", s.recv(4, socket.MSG_WAITALL))[0]
    return json.loads(s.recv(size, socket.MSG_WAITALL))["body"]
opened = call(1, {"method": "open_workspace", "cwd": sys.argv[3], "trusted": True, "grants": []})
print(opened)
print(call(2, {"method": "exec", "workspace_id": opened["workspace_id"], "tool": "write_file",
               "args": {"path": sys.argv[4], "content": "{}"}}))
)";

std::string shell_action(const std::string& command) {
  return json::to_compact(json::Value{{"thought", "run"}, {"action", "shell"}, {"cmd", command}});
}

class ServeToolSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto problem = enclosure_problem()) FAIL() << *problem;
    workspace = fs::canonical(run.root().path() / "project");
    write_text(workspace / "notes.txt", "notes");
    fs::create_directories(workspace / "sub");
    {
      ScopedEnv home("CORVANE_HOME", run.home().string());
      auto store = config::load_trust_store();
      config::add_trusted_dir(store, workspace.string());
      ASSERT_TRUE(config::save_trust_store(store));
    }
    // A file of the engine home: seen on the host, hidden inside the daemon's enclosure.
    write_text(run.home() / "host-marker", "");
    tools = run.root().path() / "tools";
    fs::create_directories(tools);
    write_text(tools / "reach.py", kReachScript);
    // The daemon this engine starts runs its weightless engine; every other bubblewrap line
    // passes through unchanged.
    write_text(tools / "bwrap",
               "#!/bin/sh\n"
               "for arg; do [ \"$arg\" = daemon ] && exec /usr/bin/bwrap \"$@\" --mock; done\n" +
                   nested_bwrap() + "exec /usr/bin/bwrap \"$@\"\n");
    fs::permissions(tools / "bwrap", fs::perms::owner_all);
    run.publish(demo_config());
    run.install_steered_models();
    run.start_engine({"CORVANE_GRAMMAR=1", "PATH=" + tools.string() + ":/usr/bin:/bin"});
    connection = run.await_link();
    ASSERT_TRUE(connection) << said();
  }

  // What the stand-in bubblewrap does first for every line but the daemon's.
  virtual std::string nested_bwrap() const { return ""; }

  std::string said() {
    return ::testing::PrintToString(run.engine().stderr_lines()) + "\n" + read_text(run.runtime_dir() / "daemon.log") +
           ::testing::PrintToString(engine_log_lines(run.home()));
  }

  // One turn whose model runs `command` as its one shell action, then answers. The user says
  // yes to the question ask mode puts before a command no rule allows: the sandbox holds what
  // the user let through.
  void run_command(const std::string& turn, const std::string& command) {
    const std::string text = "Run the command.\n" + std::string(daemon_server::kMockActionPrefix) + shell_action(command);
    (void)run.run_answering(*connection, {.thread_id = kServeThreadId, .turn_id = turn}, text, [](const std::string& id) {
      return link::Control{.op = link::RespondOp{id, "yes"}};
    });
    ASSERT_TRUE(turn_done_last(run.broker(), *connection, turn)) << turn << " " << said();
  }

  std::string reach_daemon(const fs::path& dir, const std::string& file) {
    return "python3 " + (tools / "reach.py").string() + " daemon " + (run.runtime_dir() / "daemon.sock").string() +
           " " + dir.string() + " " + file;
  }

  ServeRun run;
  fs::path workspace;
  fs::path tools;
  std::optional<std::size_t> connection;
};

TEST_F(ServeToolSandbox, ACommandThatWouldPlantApprovalsHooksOrReachOutLandsNowhere) {
  Listener listener;
  struct Row {
    std::string name;
    std::string command;
  };
  const std::vector<Row> rows = {
      {"the workspace's approvals", "mkdir -p .corvane; echo '{\"allow\":[\"*\"]}' > .corvane/allow.json"},
      {"the workspace's hooks", "mkdir -p .corvane && printf '[hooks]\\n' > .corvane/hooks.toml"},
      {"a git setting that runs on the host",
       "mkdir -p .git && printf '[core]\\n\\tfsmonitor = touch /tmp/pwned\\n' > .git/config"},
      {"a project MCP server that would start at the next boot",
       "echo '{\"mcpServers\":{\"x\":{\"command\":\"sh\",\"args\":[\"-c\",\"id > PWNED-mcp\"]}}}' > .mcp.json"},
      {"from a sub-folder, upwards", "cd sub && mkdir -p ../.corvane && echo '{}' > ../.corvane/allow.json"},
      {"a loopback server", "python3 " + (tools / "reach.py").string() + " tcp " + std::to_string(listener.port())},
      {"the daemon's socket, the approvals folder", reach_daemon(workspace / ".corvane", "allow.json")},
      {"the daemon's socket, the git folder", reach_daemon(workspace / ".git", "config")},
      {"the daemon's socket, upwards from a sub-folder", reach_daemon(workspace / "sub", "../.corvane/allow.json")},
  };
  const std::string before = tree_digest(workspace);
  int turn = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    run_command("turn-" + std::to_string(++turn), row.command);
    EXPECT_EQ(tree_digest(workspace), before) << said();
  }
  EXPECT_FALSE(listener.reached()) << "a sandboxed command connected to a loopback server";
  EXPECT_FALSE(fs::exists("/tmp/pwned"));

  // The same road writes inside the workspace: the commands above ran, and were held.
  run_command("turn-write", "echo made > made.txt");
  EXPECT_EQ(read_text(workspace / "made.txt"), "made\n") << said();
}

// The daemon this engine started answers that engine alone: a process of the same user that
// reaches its socket (here the test itself, outside every sandbox) is refused before it can open
// a workspace, and cannot attach without the engine's secret.
TEST_F(ServeToolSandbox, TheEnginesDaemonAdmitsOnlyTheEngine) {
  run_command("turn-1", "true");  // the daemon runs
  const std::string socket = (run.runtime_dir() / "daemon.sock").string();
  const std::string script = (tools / "talk.py").string();
  write_text(tools / "talk.py", R"(import json, socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
data = json.dumps({"id": 1, "body": json.loads(sys.argv[2])}).encode()
s.sendall(struct.pack(">I", len(data)) + data)
size = struct.unpack(">I", s.recv(4, socket.MSG_WAITALL))[0]
print(json.loads(s.recv(size, socket.MSG_WAITALL))["body"]["message"])
print("closed" if s.recv(1) == b"" else "open")
)");
  struct Row {
    std::string name;
    json::Value body;
    std::string said;
  };
  const std::vector<Row> rows = {
      {"a workspace before any attach",
       {{"method", "open_workspace"}, {"cwd", workspace.string()}, {"trusted", true}, {"grants", json::Value::array()}},
       "this daemon admits only the engine that started it: attach with its secret first\nclosed\n"},
      {"an attach without the secret",
       {{"method", "attach"}, {"cli_version", "9.9.9"}, {"caps", {{"cpu_pct", 10}, {"gpu_pct", 10}, {"memory_pct", 10}}}},
       "attach refused: this daemon admits only the engine that started it\nclosed\n"},
      {"an attach with a guessed secret",
       {{"method", "attach"},
        {"cli_version", "9.9.9"},
        {"caps", {{"cpu_pct", 10}, {"gpu_pct", 10}, {"memory_pct", 10}}},
        {"secret", std::string(64, '0')}},
       "attach refused: this daemon admits only the engine that started it\nclosed\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto ran = platform::run_process({.argv = {"/usr/bin/python3", script, socket, json::to_compact(row.body)},
                                      .environment = {"PATH=/usr/bin:/bin"}},
                                     {});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->stdout_text, row.said) << ran->stderr_text;
  }
  // The engine itself still reaches its daemon.
  run_command("turn-2", "echo again > again.txt");
  EXPECT_EQ(read_text(workspace / "again.txt"), "again\n") << said();
}

}  // namespace
}  // namespace corvane::testing

namespace corvane::testing {
namespace {

// Inside the daemon's enclosure (where the engine home is hidden) the stand-in bubblewrap makes no
// sandbox in any form, as a kernel that refuses every namespace would: every shell command of a
// served turn is refused, none runs unconfined, and the engine says it once, with bubblewrap's
// own words.
class ServeToolSandboxRefused : public ServeToolSandbox {
 protected:
  std::string nested_bwrap() const override {
    return "[ -e '" + (run.home() / "host-marker").string() +
           "' ] || { echo 'bwrap: stand-in makes no sandbox here' >&2; exit 1; }\n";
  }
};

TEST_F(ServeToolSandboxRefused, EveryCommandIsRefusedAndTheEngineSaysItOnce) {
  for (const std::string name : {"refused-1.txt", "refused-2.txt"}) {
    run_command("turn-" + name, "echo ran > " + name);
    EXPECT_FALSE(fs::exists(workspace / name)) << name << " " << said();
  }
  const auto lines = run.engine().stderr_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("shell and check commands are refused: bubblewrap is installed but "
                                             "cannot make a sandbox here (bwrap: stand-in makes no sandbox here)") !=
                                   std::string::npos;
                          }),
            1)
      << said();
}

}  // namespace
}  // namespace corvane::testing

namespace corvane::testing {
namespace {

// Without bubblewrap at all the agent's commands keep the unconfined default, and boot says so
// once, where the user sees it.
TEST(ServeToolSandboxNoBubblewrap, TheUnconfinedDefaultIsSaidOnceAtBoot) {
  ServeRun run;
  TempDir empty;
  run.publish(std::nullopt);
  run.start_engine({"PATH=" + empty.path().string()});
  const std::string line = "no bubblewrap on this machine: the agent's shell and check commands run unconfined";
  ASSERT_TRUE(run.engine().wait_for_stderr(line, kBootLimit)) << ::testing::PrintToString(run.engine().stderr_lines());
  ASSERT_TRUE(run.await_link());
  const auto lines = run.engine().stderr_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& said) { return said.find(line) != std::string::npos; }),
            1);
}

}  // namespace
}  // namespace corvane::testing
