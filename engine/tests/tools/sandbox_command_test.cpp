// The sandbox settings and the command lines that confine a tool command.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "platform/sandbox.h"
#include "support/temp_dir.h"
#include "tools/sandbox_command.h"

namespace corvane::tools {
namespace {

using platform::SandboxBackend;
using platform::ScopedSandboxProbe;
using Argv = std::vector<std::string>;

// The flags that open the expected bubblewrap line. Argument vectors are compared whole, so their
// order here is part of the check.
const Argv kBase = {"bwrap", "--die-with-parent", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                    "--unshare-uts"};

Argv concat(std::initializer_list<Argv> parts) {
  Argv out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A recognised value gives the same mode whatever the probe reports. Any other value, and an unset
// variable, falls back to the default: workspace-write where bubblewrap is usable or at least
// installed, off where there is none. So RO gives workspace-write or off, but not read-only.
TEST(SandboxCommandTest, ModeComesFromTheSwitchExactlyElseFromTheBackend) {
  struct Case {
    std::optional<std::string> value;
    SandboxMode with_backend;
    SandboxMode without_backend;
  };
  const auto off = SandboxMode::Off, ro = SandboxMode::ReadOnly, ww = SandboxMode::WorkspaceWrite;
  const Case cases[] = {
      {"0", off, off},         {"off", off, off},        {"none", off, off},
      {"ro", ro, ro},          {"readonly", ro, ro},     {"read-only", ro, ro},
      {"1", ww, ww},           {"on", ww, ww},           {"workspace", ww, ww},
      {"workspace-write", ww, ww},
      // Not recognised (other letter case, padding, other words): the default.
      {"RO", ww, off},         {"Workspace", ww, off},   {" 1", ww, off},
      {"yes", ww, off},        {"", ww, off},            {std::nullopt, ww, off},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CORVANE_SANDBOX", c.value);
    {
      ScopedSandboxProbe probe({.backend = SandboxBackend::Bubblewrap, .network_isolation = true});
      EXPECT_EQ(sandbox_mode_from_env(), c.with_backend) << c.value.value_or("(unset)");
    }
    {
      // Installed but unable to make a sandbox: confined by default all the same (refused).
      ScopedSandboxProbe probe({.bwrap_installed = true, .failure = "bwrap: no"});
      EXPECT_EQ(sandbox_mode_from_env(), c.with_backend) << c.value.value_or("(unset)");
    }
    // The earlier probes sit in their own blocks so that their overrides end before this one is
    // set.
    ScopedSandboxProbe probe({.backend = SandboxBackend::None});
    EXPECT_EQ(sandbox_mode_from_env(), c.without_backend) << c.value.value_or("(unset)");
  }
}

TEST(SandboxCommandTest, BubblewrapVectorsPerModeIsolationAndHiddenDirectories) {
  const std::string hidden = "/no-such-srv/engine-home";
  // A workspace holding a git folder and an MCP server list (bound back read-only) but no
  // .corvane (a placeholder).
  testing::TempDir repo;
  // Whether a protected entry exists decides how it is held: .git and .mcp.json exist here and get
  // --ro-bind, while the absent .corvane gets --tmpfs and --remount-ro.
  std::filesystem::create_directories(repo / ".git");
  testing::write_text(repo / ".mcp.json", "{}");
  const std::string r = repo.path().string();
  struct Case {
    const char* name;
    std::string workspace;
    SandboxMode mode;
    bool isolate;
    Argv mounts;  // between the private /tmp and --chdir
  };
  // Missing protected folders are held by empty read-only placeholders.
  const Argv write_mounts = {"--bind",          "/work/ws",          "/work/ws",          "--tmpfs",
                             "/work/ws/.git",   "--remount-ro",      "/work/ws/.git",     "--tmpfs",
                             "/work/ws/.corvane", "--remount-ro",    "/work/ws/.corvane", "--tmpfs",
                             "/work/ws/.mcp.json", "--remount-ro",   "/work/ws/.mcp.json"};
  // Bubblewrap applies mounts in order and a later one covers an earlier one. The workspace bind
  // therefore precedes its protected entries, and the hidden folder comes last, since a bind after
  // it would show its content again. A read-only workspace outside /tmp needs no bind of its own
  // because the read-only bind of / already holds it.
  const Case cases[] = {
      {"write, isolated", "/work/ws", SandboxMode::WorkspaceWrite, true, concat({write_mounts, {"--tmpfs", hidden}})},
      {"write, network kept", "/work/ws", SandboxMode::WorkspaceWrite, false,
       concat({write_mounts, {"--tmpfs", hidden}})},
      {"write, git folder present", r, SandboxMode::WorkspaceWrite, true,
       {"--bind", r, r, "--ro-bind", r + "/.git", r + "/.git", "--tmpfs", r + "/.corvane", "--remount-ro",
        r + "/.corvane", "--ro-bind", r + "/.mcp.json", r + "/.mcp.json", "--tmpfs", hidden}},
      {"read-only", "/work/ws", SandboxMode::ReadOnly, true, {"--tmpfs", hidden}},
      // A read-only workspace in the temporary directory is bound back over the private one.
      {"read-only in /tmp", "/tmp/ws", SandboxMode::ReadOnly, true, {"--ro-bind", "/tmp/ws", "/tmp/ws", "--tmpfs", hidden}},
      // The hidden directory lies inside the workspace: hidden after the workspace bind.
      {"hidden directory inside the workspace", "/no-such-srv", SandboxMode::WorkspaceWrite, true,
       {"--bind", "/no-such-srv", "/no-such-srv", "--tmpfs", "/no-such-srv/.git", "--remount-ro", "/no-such-srv/.git",
        "--tmpfs", "/no-such-srv/.corvane", "--remount-ro", "/no-such-srv/.corvane", "--tmpfs",
        "/no-such-srv/.mcp.json", "--remount-ro", "/no-such-srv/.mcp.json", "--tmpfs", hidden}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Argv network = c.isolate ? Argv{"--unshare-net"} : Argv{};
    Argv expected = concat({kBase, network,
                            {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"},
                            c.mounts,
                            {"--chdir", c.workspace, "sh", "-c", " echo 'a b' "}});
    // The command keeps its quotes and outer blanks and stays one argument after sh -c, so the
    // shell sees the text as it was given.
    EXPECT_EQ(bwrap_argv_hiding(c.workspace, " echo 'a b' ", c.mode, c.isolate, {hidden}), expected);
  }
}

// A folder that lies inside another listed folder is left out, as hiding the outer one covers it.
// With home, three folders elsewhere and a token folder inside the runtime folder, the list
// therefore has four entries and not five.
TEST(SandboxCommandTest, SecretDirectoriesAreTheHomeAndEveryDataDirectoryElsewhere) {
  testing::TempDir dir;
  auto home = dir / "home";
  auto catalog = dir / "catalog-elsewhere";
  auto threads = dir / "threads-elsewhere";
  auto runtime = dir / "runtime-elsewhere";
  std::filesystem::create_directories(home / "catalog");
  for (const auto& made : {catalog, threads, runtime / "inner"}) std::filesystem::create_directories(made);
  ScopedEnv home_env("CORVANE_HOME", home.string());
  // Unsets the data folder variables so that a value from the surrounding environment cannot add a
  // folder. The unique_ptrs keep these overrides alive until the test ends.
  std::vector<std::unique_ptr<ScopedEnv>> defaults;
  for (const auto& kind : config::data_kinds()) {
    defaults.push_back(std::make_unique<ScopedEnv>(std::string(kind.env_var), std::nullopt));
  }
  // home/catalog exists but lies inside home, so it gets no entry of its own.
  EXPECT_EQ(engine_secret_dirs(), Argv{home.string()});
  {
    ScopedEnv catalog_env("CORVANE_CATALOG_DIR", catalog.string());
    ScopedEnv threads_env("CORVANE_THREADS_DIR", threads.string());
    ScopedEnv runtime_env("CORVANE_RUNTIME_DIR", runtime.string());
    ScopedEnv inside_env("CORVANE_MCP_TOKENS_DIR", (runtime / "inner").string());  // covered by the runtime folder
    const Argv hidden = engine_secret_dirs();
    EXPECT_EQ(hidden.size(), 4u);
    for (const auto& expected : {home, catalog, threads, runtime}) {
      EXPECT_NE(std::find(hidden.begin(), hidden.end(), expected.string()), hidden.end()) << expected;
    }
    // The vector hides them all, after the workspace.
    auto argv = bwrap_argv("/work/ws", "true", SandboxMode::ReadOnly, false);
    ASSERT_TRUE(argv.has_value());
    // Four hidden folders plus the private /tmp make five. The mode is read-only because
    // workspace-write would add --tmpfs placeholders for missing protected entries and change the
    // count.
    EXPECT_EQ(std::count(argv->begin(), argv->end(), "--tmpfs"), 5);
    // A workspace that is, or lies in, a hidden folder is refused rather than shown again.
    for (const auto& workspace : {threads, runtime / "inner" / "ws", home}) {
      // Covers a workspace equal to a hidden folder and one two levels below it; the latter is
      // refused without having to exist.
      auto refused = bwrap_argv(workspace.string(), "true", SandboxMode::WorkspaceWrite, true);
      ASSERT_FALSE(refused.has_value()) << workspace;
      EXPECT_TRUE(refused.error().starts_with("refused: the workspace " + workspace.string() +
                                              " is inside the engine's data folder "))
          << refused.error();
    }
  }
  // A folder that does not exist is left out, so a missing home gives an empty list.
  ScopedEnv missing_home("CORVANE_HOME", (dir / "no-such-home").string());
  EXPECT_EQ(engine_secret_dirs(), Argv{});
}

// The path goes into a quoted string of the profile, so a quote becomes \" and a backslash becomes
// \\: a "b"\c is written as a \"b\"\\c. Unescaped, the quote would end the string early and the
// rest would be read as profile text.
TEST(SandboxCommandTest, SandboxExecProfileEscapesThePathAndFollowsModeAndNetwork) {
  const std::string workspace = R"(/Users/a "b"\c)";
  const std::string head =
      "(version 1)\n(deny default)\n(allow process*)\n(allow file-read*)\n"
      "(allow file-write* (subpath \"/dev\"))\n(allow file-write* (subpath \"/tmp\"))\n";
  // The denials follow the allowance for the workspace because a later rule overrides an earlier
  // one in these profiles; the other way round, .git, .corvane and .mcp.json would be writable.
  EXPECT_EQ(sandbox_exec_profile(workspace, SandboxMode::WorkspaceWrite, false),
            head + "(allow file-write* (subpath \"/Users/a \\\"b\\\"\\\\c\"))\n"
                   "(deny file-write* (subpath \"/Users/a \\\"b\\\"\\\\c/.git\"))\n"
                   "(deny file-write* (subpath \"/Users/a \\\"b\\\"\\\\c/.corvane\"))\n"
                   "(deny file-write* (subpath \"/Users/a \\\"b\\\"\\\\c/.mcp.json\"))\n(deny network*)\n");
  // Read-only adds no rule for the workspace, so the leading (deny default) keeps it unwritable
  // while /dev and /tmp stay writable.
  EXPECT_EQ(sandbox_exec_profile(workspace, SandboxMode::ReadOnly, true), head + "(allow network*)\n");
  EXPECT_EQ(sandbox_exec_argv("/w", "ls -la", SandboxMode::ReadOnly, false),
            (Argv{"sandbox-exec", "-p", head + "(deny network*)\n", "sh", "-c", "ls -la"}));
}

// Three outcomes are told apart: an argument vector that confines the command, success without a
// vector, which leaves it unconfined, and an error, which refuses it. The mode decides first: with
// off, even a bubblewrap that cannot make a sandbox gives no error.
TEST(SandboxCommandTest, CommandForFollowsModeBackendAndNetworkSwitch) {
  // With the home and catalog at paths that do not exist, neither is hidden, which fits the empty
  // list passed to bwrap_argv_hiding below.
  ScopedEnv home("CORVANE_HOME", "/nonexistent-corvane-home");
  ScopedEnv catalog("CORVANE_CATALOG_DIR", "/nonexistent-corvane-catalog");
  auto bwrap = [](bool isolate) { return bwrap_argv_hiding("/w", "c", SandboxMode::WorkspaceWrite, isolate, {}); };
  struct Case {
    const char* name;
    std::optional<std::string> mode;
    std::optional<std::string> net;
    platform::SandboxProbe probe;
    std::optional<Argv> wrapper;
    std::string error;
  };
  // The second field tells whether the network can be isolated. Where it cannot, the bubblewrap
  // line leaves out --unshare-net and the command is still accepted.
  const platform::SandboxProbe none{SandboxBackend::None, false};
  const platform::SandboxProbe isolating{SandboxBackend::Bubblewrap, true};
  const platform::SandboxProbe shared_net{SandboxBackend::Bubblewrap, false};
  const platform::SandboxProbe seatbelt{SandboxBackend::SandboxExec, false};
  const platform::SandboxProbe nested{
      .backend = SandboxBackend::Bubblewrap, .network_isolation = true, .own_proc = false, .bwrap_installed = true};
  // Bubblewrap is installed but no backend is set. In this state the default mode refuses a
  // command, unlike a host with no bubblewrap, where the default runs it unconfined.
  const platform::SandboxProbe broken{.bwrap_installed = true, .failure = "bwrap: Can't mount proc on /proc"};
  // The expected line is the isolated one without --proc and its argument /proc. Both positions
  // are found before erase changes the vector, and + 2 takes the flag with its argument.
  Argv nested_line = bwrap(true);
  nested_line.erase(std::find(nested_line.begin(), nested_line.end(), "--proc"),
                    std::find(nested_line.begin(), nested_line.end(), "--proc") + 2);
  const Case cases[] = {
      {"off", "0", std::nullopt, isolating, std::nullopt, ""},
      {"default without backend", std::nullopt, std::nullopt, none, std::nullopt, ""},
      {"default with bubblewrap", std::nullopt, std::nullopt, isolating, bwrap(true), ""},
      {"network switch", std::nullopt, "1", isolating, bwrap(false), ""},
      {"network switch not exactly 1", std::nullopt, "true", isolating, bwrap(true), ""},
      {"kernel without network namespaces", std::nullopt, std::nullopt, shared_net, bwrap(false), ""},
      {"sandbox-exec", "1", std::nullopt, seatbelt,
       sandbox_exec_argv("/w", "c", SandboxMode::WorkspaceWrite, false), ""},
      {"explicit without backend", "1", std::nullopt, none, std::nullopt,
       "CORVANE_SANDBOX=workspace-write requested but no kernel sandbox is available (install bubblewrap on Linux / "
       "use macOS). Refusing to run the command unconfined."},
      {"nested in an enclosure: no /proc of its own", std::nullopt, std::nullopt, nested, nested_line, ""},
      {"bubblewrap installed, no sandbox made", std::nullopt, std::nullopt, broken, std::nullopt,
       "CORVANE_SANDBOX=workspace-write in force but no kernel sandbox is available (bubblewrap is installed but "
       "cannot make a sandbox here: bwrap: Can't mount proc on /proc). Refusing to run the command unconfined."},
      {"bubblewrap installed, no sandbox made, read-only", "ro", std::nullopt, broken, std::nullopt,
       "CORVANE_SANDBOX=read-only in force but no kernel sandbox is available (bubblewrap is installed but cannot "
       "make a sandbox here: bwrap: Can't mount proc on /proc). Refusing to run the command unconfined."},
      {"bubblewrap installed, no sandbox made, switched off", "off", std::nullopt, broken, std::nullopt, ""},
      {"explicit read-only without backend", "ro", std::nullopt, none, std::nullopt,
       "CORVANE_SANDBOX=read-only requested but no kernel sandbox is available (install bubblewrap on Linux / "
       "use macOS). Refusing to run the command unconfined."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv mode("CORVANE_SANDBOX", c.mode);
    ScopedEnv net("CORVANE_SANDBOX_NET", c.net);
    ScopedSandboxProbe probe(c.probe);
    auto command = sandbox_command_for("/w", "c");
    // A filled error text marks a case that must be refused; there is no value to compare then, so
    // the loop moves on.
    if (!c.error.empty()) {
      ASSERT_FALSE(command);
      EXPECT_EQ(command.error(), c.error);
      continue;
    }
    ASSERT_TRUE(command) << command.error();
    // Compares optionals, so a missing wrapper matches only a missing one and not an empty vector.
    EXPECT_EQ(*command, c.wrapper);
  }
}

}  // namespace
}  // namespace corvane::tools

namespace corvane::tools {
namespace {

// Only a host without bubblewrap keeps the unconfined default, and boot says so; a setting
// given, or a sandbox, says nothing.
TEST(SandboxCommandTest, TheUnconfinedDefaultIsSaidOnlyWithoutBubblewrap) {
  struct Row {
    const char* name;
    platform::SandboxProbe probe;
    std::optional<std::string> mode;
    bool said;
  };
  // The empty probe is a host without bubblewrap. With bwrap_installed set the notice stays silent
  // although no backend is set either, because there the default is a refusal and not an
  // unconfined run.
  const Row rows[] = {
      {"no bubblewrap", {}, std::nullopt, true},
      {"no bubblewrap, switched off", {}, "off", false},
      {"bubblewrap", {.backend = SandboxBackend::Bubblewrap, .network_isolation = true}, std::nullopt, false},
      {"bubblewrap that makes no sandbox", {.bwrap_installed = true, .failure = "bwrap: no"}, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedSandboxProbe probe(row.probe);
    ScopedEnv mode("CORVANE_SANDBOX", row.mode);
    auto notice = unconfined_default_notice();
    EXPECT_EQ(notice.has_value(), row.said);
    if (notice) {
      EXPECT_TRUE(notice->starts_with("no bubblewrap on this machine: ")) << *notice;
    }
  }
}

}  // namespace
}  // namespace corvane::tools
