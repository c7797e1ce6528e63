// The daemon's launch command: the four wrapper forms, the scope's limits, and what bubblewrap
// hides of the engine's files and binds back.

#include "daemon/enclosure.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr std::uint64_t kGiB = 1073741824;
constexpr std::uint64_t kFloor = 5905580032;  // the 4.5 GiB planner + 1 GiB

TEST(DaemonEnclosure, MemoryMaxIsAShareOfTheHostButNeverBelowTheFloor) {
  struct Case {
    std::uint64_t total;
    std::uint8_t pct;
    std::uint64_t floor;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {16 * kGiB, 10, kFloor, 5905580032},
      {4 * kGiB, 10, kFloor, 5905580032},
      {0, 0, kFloor, 5905580032},
      {64 * kGiB, 10, kFloor, 6871947670},
      {16 * kGiB, 250, kFloor, 17179869100},
      // Without a floor: the share, at least 512 MiB.
      {16 * kGiB, 10, 0, 1717986910},
      {4 * kGiB, 10, 0, 536870912},
      {0, 0, 0, 536870912},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enclosure_memory_max(c.total, c.pct, c.floor), c.expected)
        << c.total << " bytes, " << int(c.pct) << " %, floor " << c.floor;
  }
  EXPECT_EQ(enclosure_cpu_quota(10, 8), 80u);
  EXPECT_EQ(enclosure_cpu_quota(10, 1), 10u);
  EXPECT_EQ(enclosure_cpu_quota(10, 0), 10u);
  EXPECT_EQ(enclosure_cpu_quota(100, 16), 1600u);
}

TEST(DaemonEnclosure, FourLaunchForms) {
  const Args inner = {"/opt/corvane", "daemon"};
  const EnclosureHost host{.engine_pid = 4242, .total_memory_bytes = 16 * kGiB, .cpus = 8, .memory_floor_bytes = kFloor};
  const EnclosureMounts mounts{.workspaces = {"/work/project"},
                               .hidden = {"/home/u/.corvane", "/srv/catalog"},
                               .writable = {"/home/u/.corvane/runtime", "/home/u/.corvane/models"},
                               .read_only = {"/home/u/.corvane/config/embeddings.json"}};
  const Args scope = {"--user", "--scope", "--quiet", "--unit=corvane-lmd-4242", "-p", "CPUQuota=80%", "-p",
                      "MemoryMax=5905580032", "--"};
  const Args bwrap = {"bwrap", "--die-with-parent", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                      "--unshare-uts", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                      // the workspace first, so the tmpfs over a hidden folder inside it wins
                      "--bind", "/work/project", "/work/project",
                      "--tmpfs", "/home/u/.corvane", "--tmpfs", "/srv/catalog",
                      "--bind", "/home/u/.corvane/runtime", "/home/u/.corvane/runtime",
                      "--bind", "/home/u/.corvane/models", "/home/u/.corvane/models",
                      "--ro-bind", "/home/u/.corvane/config/embeddings.json", "/home/u/.corvane/config/embeddings.json",
                      "--"};
  auto join = [](std::initializer_list<Args> parts) {
    Args out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Case {
    const char* name;
    EnclosureBackends backends;
    EnclosureCommand expected;
  };
  const Case cases[] = {
      {"scope and bubblewrap", {true, true, false}, {"systemd-run", join({scope, bwrap, inner}), false}},
      {"scope only", {true, false, true}, {"systemd-run", join({scope, inner}), false}},
      {"bubblewrap only", {false, true, false}, {"bwrap", join({Args(bwrap.begin() + 1, bwrap.end()), inner}), false}},
      {"sandbox-exec only", {false, false, true}, {"/opt/corvane", {"daemon"}, true}},
      {"none", {false, false, false}, {"/opt/corvane", {"daemon"}, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_in_enclosure(inner, ResourceCaps{}, host, mounts, c.backends), c.expected) << c.name;
  }
}

// The engine's folders become empty; the runtime, models and embedding cache come back
// writable, and so does the user's folder of sandbox placeholder records (shared with every
// engine of the user); the embedding profile and an executable kept there read-only, and the
// working directory is writable unless it lies in a hidden folder.
TEST(DaemonEnclosure, HidesTheEngineFoldersAndBindsBackWhatTheDaemonNeeds) {
  testing::TempDir root;
  const fs::path home = root / "home", catalog = root / "catalog", project = root / "project", cache = root / "cache";
  for (const auto& dir : {home, catalog, project, home / "config", home / "bin"}) fs::create_directories(dir);
  testing::write_text(home / "config" / "embeddings.json", R"({"profile":"large"})");
  testing::write_text(home / "bin" / "corvane", "");
  ScopedEnv home_env("CORVANE_HOME", home.string());
  ScopedEnv catalog_env("CORVANE_CATALOG_DIR", catalog.string());
  ScopedEnv cache_env("CORVANE_EMBED_CACHE_DIR", cache.string());
  ScopedEnv runtime_env("CORVANE_RUNTIME_DIR", std::nullopt);
  ScopedEnv models_env("CORVANE_MODELS_DIR", std::nullopt);
  ScopedEnv config_env("CORVANE_CONFIG_DIR", std::nullopt);
  fs::create_directories(root / "user");
  ScopedEnv user_env("XDG_RUNTIME_DIR", (root / "user").string());
  const std::string records = (root / "user" / "corvane-sandbox-placeholders").string();

  const auto mounts = enclosure_mounts(project, home / "bin" / "corvane");
  EXPECT_EQ(mounts.workspaces, Args{project.string()});
  EXPECT_EQ(mounts.hidden, (Args{home.string(), catalog.string()}));
  EXPECT_EQ(mounts.writable,
            (Args{(home / "runtime").string(), (home / "models").string(), cache.string(), records}));
  EXPECT_EQ(mounts.read_only,
            (Args{(home / "config" / "embeddings.json").string(), (home / "bin" / "corvane").string()}));

  ASSERT_TRUE(prepare_enclosure_mounts(mounts));
  for (const auto& dir : mounts.writable) EXPECT_TRUE(fs::is_directory(dir)) << dir;

  // A working directory inside the engine home would show its files again: left out. One
  // inside a bound-back folder is already writable; the root is never bound.
  EXPECT_TRUE(enclosure_mounts(home / "config", {}).workspaces.empty());
  EXPECT_TRUE(enclosure_mounts(home / "models", {}).workspaces.empty());
  EXPECT_TRUE(enclosure_mounts("/", {}).workspaces.empty());
  // An executable outside the hidden folders is seen through the read-only root.
  EXPECT_EQ(enclosure_mounts(project, "/usr/bin/true").read_only, Args{(home / "config" / "embeddings.json").string()});
  EXPECT_EQ(enclosure_writable_dirs(project),
            (Args{project.string(), (home / "runtime").string(), (home / "models").string(), cache.string(), records}));
}

}  // namespace
}  // namespace corvane::daemon
