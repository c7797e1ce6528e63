// Finding the host's sandbox: the one PATH search, bubblewrap's flags and its probe.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "platform/sandbox.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

TEST(SandboxTest, ProgramOnPathLooksForRegularFilesInEveryEntry) {
  testing::TempDir dir;
  auto bin = dir / "bin";
  testing::write_text(bin / "plain", "not executable");  // the executable bit is not checked
  std::filesystem::create_directories(bin / "folder");
  std::filesystem::create_symlink(bin / "plain", bin / "linked");
  std::filesystem::create_symlink(bin / "folder", bin / "linked-folder");
  testing::write_text(dir / "here", "in the current directory");
  corvane::testing::ScopedCurrentDir cwd(dir.path());

  struct Case {
    std::optional<std::string> path;
    const char* name;
    bool found;
  };
  const std::string b = bin.string();
  const Case cases[] = {
      {b, "plain", true},
      {b, "linked", true},
      {b, "folder", false},
      {b, "linked-folder", false},
      {b, "missing", false},
      {"/nonexistent:" + b, "plain", true},
      {b, "here", false},
      // An empty entry (first, middle, last, or a set but empty PATH) is the current directory.
      {":" + b, "here", true},
      {b + "::/usr/bin", "here", true},
      {b + ":", "here", true},
      {"", "here", true},
      {std::nullopt, "here", false},
  };
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(program_on_path(c.name), c.found) << c.name << " in " << c.path.value_or("(unset)");
    // Skipping empty entries finds only what a named entry holds.
    const bool named_entry_holds = c.found && std::string_view(c.name) != "here";
    EXPECT_EQ(program_on_path(c.name, EmptyPathEntries::Skip), named_entry_holds)
        << c.name << " in " << c.path.value_or("(unset)") << " (empty entries skipped)";
  }
}

// The enclosure backends' lookup: anything but a directory counts, and an empty entry is
// passed over rather than taken for the current directory.
TEST(SandboxTest, IsOnPathWantsSomethingThatIsNotADirectoryInANamedEntry) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "a" / "systemd-run");
  testing::write_text(dir / "b" / "systemd-run", "#!/bin/sh\nexit 0\n");
  std::filesystem::create_directories(dir / "fifo");
  ASSERT_EQ(::mkfifo((dir / "fifo" / "systemd-run").c_str(), 0600), 0);
  testing::write_text(dir / "here" / "systemd-run", "in the current directory");
  corvane::testing::ScopedCurrentDir cwd(dir / "here");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), fifo = (dir / "fifo").string();
  const struct {
    std::optional<std::string> path;
    bool found;
  } cases[] = {
      {a, false},                 // a directory named like the program
      {a + ":" + b, true},        // a regular file
      {fifo, true},               // not a regular file, but not a directory either
      {a + "::" + fifo, true},
      {":" + a, false},           // the current directory holds one: an empty entry is skipped
      {a + "::", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(is_on_path("systemd-run"), c.found) << c.path.value_or("(unset)");
  }
}

// Bubblewrap is looked for in named entries only: a working "bwrap" in the current directory,
// reached through an empty entry, is not the host's sandbox.
TEST(SandboxTest, TheBubblewrapLookupSkipsEmptyPathEntries) {
  testing::TempDir dir;
  testing::write_text(dir / "bwrap", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "bwrap").c_str(), 0755);
  corvane::testing::ScopedCurrentDir cwd(dir.path());
  ScopedEnv path("PATH", ":" + (dir / "empty").string());
  EXPECT_EQ(probe_sandbox_host(), SandboxProbe{});
}

TEST(SandboxTest, NoEnclosureBackendOnlyWhenNeitherScopeNorBubblewrapNorSandboxExec) {
  testing::TempDir dir;
  testing::write_text(dir / "scope" / "systemd-run", "#!/bin/sh\nexit 0\n");
  testing::write_text(dir / "mac" / "sandbox-exec", "#!/bin/sh\nexit 0\n");
  const SandboxProbe bwrap{SandboxBackend::Bubblewrap, true};
  const SandboxProbe none{};
  struct Case {
    std::string path;
    bool scope_ok;
    SandboxProbe probe;
    bool none_usable;
  };
  const std::string scope = (dir / "scope").string(), mac = (dir / "mac").string(), empty = (dir / "empty").string();
  const Case cases[] = {
      {empty, false, none, true},
      {empty, true, none, true},  // a working scope without the program on PATH does not count
      {scope, false, none, true},  // systemd-run present, no user session
      {scope, true, none, false},
      {empty, false, bwrap, false},
      {mac, false, none, false},
      {":" + mac, false, none, false},
  };
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    ScopedSystemdScopeProbe systemd(c.scope_ok);
    ScopedSandboxProbe probe(c.probe);
    EXPECT_EQ(no_enclosure_backend(), c.none_usable) << c.path << " scope " << c.scope_ok;
    EXPECT_EQ(bwrap_enclosure(), c.probe.backend == SandboxBackend::Bubblewrap ? EnclosureProbeResult::Enforced
                                                                                 : EnclosureProbeResult::Unavailable);
  }
  EXPECT_EQ(enclosure_probe_result_name(EnclosureProbeResult::Enforced), "enforced");
  EXPECT_EQ(enclosure_probe_result_name(EnclosureProbeResult::Degraded), "degraded");
  EXPECT_EQ(enclosure_probe_result_name(EnclosureProbeResult::Unavailable), "unavailable");
}

TEST(SandboxTest, BaseFlagsAddNetworkIsolationLast) {
  const std::vector<std::string> shared = {"--die-with-parent", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                                           "--unshare-uts"};
  EXPECT_EQ(bwrap_base_flags(false), shared);
  auto isolated = shared;
  isolated.emplace_back("--unshare-net");
  EXPECT_EQ(bwrap_base_flags(true), isolated);
}

TEST(SandboxTest, ProbeFailsWhenBubblewrapFailsOrIsMissing) {
  testing::TempDir dir;
  testing::write_text(dir / "bwrap", "#!/bin/sh\nexit 1\n");
  ::chmod((dir / "bwrap").c_str(), 0755);
  {
    ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    EXPECT_FALSE(bwrap_probe_ok(true));
    EXPECT_FALSE(bwrap_probe_ok(false));
  }
  ScopedEnv path("PATH", (dir / "empty").string());
  EXPECT_FALSE(bwrap_probe_ok(false));
}

// Inside another bubblewrap the kernel refuses a second /proc mount: the probe takes the nested
// form (no /proc mount). A bubblewrap that runs in no form is said with its own first line, and
// told from a host without bubblewrap.
TEST(SandboxTest, TheProbeFallsBackToTheNestedFormAndKeepsBubblewrapsOwnError) {
  struct Row {
    std::string name;
    std::string script;
    SandboxProbe expected;
  };
  const std::string no_proc = "for a; do [ \"$a\" = --proc ] && { echo 'bwrap: Can'\\''t mount proc on /proc: "
                              "Operation not permitted' >&2; exit 1; }; done\n";
  const std::vector<Row> rows = {
      {"nested: no /proc mount", no_proc + "exit 0\n",
       {.backend = SandboxBackend::Bubblewrap, .network_isolation = true, .own_proc = false, .bwrap_installed = true}},
      {"nested without network namespaces",
       no_proc + "for a; do [ \"$a\" = --unshare-net ] && exit 1; done\nexit 0\n",
       {.backend = SandboxBackend::Bubblewrap, .network_isolation = false, .own_proc = false, .bwrap_installed = true}},
      {"no form runs", "echo 'bwrap: No permissions to create new namespace' >&2\necho more >&2\nexit 1\n",
       {.bwrap_installed = true, .failure = "bwrap: No permissions to create new namespace"}},
      {"no form runs, silently", "exit 3\n", {.bwrap_installed = true, .failure = "bwrap exited with status 3"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    testing::write_text(dir / "bwrap", "#!/bin/sh\n" + row.script);
    ::chmod((dir / "bwrap").c_str(), 0755);
    ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(probe_sandbox_host(), row.expected) << probe_sandbox_host().failure;
  }
  // The enclosure mounts a /proc of its own: the nested form is no enclosure.
  ScopedSandboxProbe nested({.backend = SandboxBackend::Bubblewrap, .network_isolation = true, .own_proc = false});
  EXPECT_EQ(bwrap_enclosure(), EnclosureProbeResult::Unavailable);
}

TEST(SandboxTest, RealBubblewrapPassesTheProbeAndIsTheBackend) {
  if (!program_on_path("bwrap")) GTEST_SKIP() << "bubblewrap is not installed on this machine";
  EXPECT_TRUE(bwrap_probe_ok(true));
  EXPECT_TRUE(bwrap_probe_ok(false));
  EXPECT_EQ(detect_sandbox_backend(), SandboxBackend::Bubblewrap);
  EXPECT_TRUE(sandbox_probe().network_isolation);
}

TEST(SandboxTest, ScopedProbeReplacesTheHostAndRestoresIt) {
  auto host = sandbox_probe();
  {
    ScopedSandboxProbe none({.backend = SandboxBackend::None});
    EXPECT_EQ(detect_sandbox_backend(), SandboxBackend::None);
    {
      ScopedSandboxProbe bwrap({.backend = SandboxBackend::Bubblewrap, .network_isolation = false});
      EXPECT_EQ(sandbox_probe(), (SandboxProbe{SandboxBackend::Bubblewrap, false}));
    }
    EXPECT_EQ(detect_sandbox_backend(), SandboxBackend::None);
  }
  EXPECT_EQ(sandbox_probe(), host);
}

}  // namespace
}  // namespace corvane::platform
