#include "published_config/state/bundle.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "published_config/state/advance.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "platform/atomic_file.h"
#include "support/recording_state_memory.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"

namespace corvane::published_config::state {
namespace {
namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::testing::write_text;

using FakeMemory = corvane::testing::RecordingStateMemory;

class BundleTest : public ::testing::Test {
 protected:
  corvane::testing::TempDir temp;
  ScopedEnv state_env{"CORVANE_CONFIG_STATE_DIR", (temp.path() / "state").string()};
  std::shared_ptr<FakeMemory::Shared> memory = std::make_shared<FakeMemory::Shared>();
  ConfigStateRegistry registry{FakeMemory::factory(memory)};
  ConfigStateKey a = config_state_key("cfg-a", "0");
  ConfigStateKey b = config_state_key("cfg-b", "0");

  std::vector<std::string> saves() { return memory->saves(); }
};

TEST_F(BundleTest, OpenLoadsMemoryFromTheVersionDirectoryAndReadsLineage) {
  write_text(config_state_lineage_path("cfg-a", "0"), R"({"parent":"cfg-a@x"})");
  auto bundle = get_config_state_bundle(registry, a, true);
  EXPECT_EQ(bundle->lineage.parent, "cfg-a@x");
  ASSERT_TRUE(bundle->memory);
  EXPECT_EQ(memory->calls, std::vector<std::string>{"load " + (config_state_dir("cfg-a", "0") / "memory").string()});

  auto without = get_config_state_bundle(registry, b, false);
  EXPECT_FALSE(without->memory);
  EXPECT_TRUE(persist_config_state_bundle(*without));
  EXPECT_FALSE(fs::exists(config_state_dir("cfg-b", "0")));
}

TEST_F(BundleTest, GetsTouchTheBundleWithTheRegistryTick) {
  auto first = get_config_state_bundle(registry, a, false);
  EXPECT_EQ(first->last_touched, 1u);
  auto second = get_config_state_bundle(registry, a, false);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->last_touched, 2u);
  EXPECT_EQ(registry.tick(), 2u);
  EXPECT_EQ(first->in_use, 0u);
}

TEST_F(BundleTest, ConcurrentGetsOfOneKeyShareOneBundle) {
  constexpr int kTasks = 8;
  std::vector<std::shared_ptr<ConfigStateBundle>> got(kTasks);
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.emplace_back([&, i] { got[i] = get_config_state_bundle(registry, a, true); });
  for (auto& task : tasks) task.join();
  for (const auto& bundle : got) EXPECT_EQ(bundle, got[0]);
  EXPECT_EQ(registry.resident_count(), 1u);
}

TEST_F(BundleTest, LeasesCountHoldersUntilReleased) {
  {
    ConfigStateLease lease = lease_config_state_bundle(registry, a, false);
    ConfigStateLease again = lease_config_state_bundle(registry, a, false);
    EXPECT_EQ(lease.bundle(), again.bundle());
    EXPECT_EQ(lease->in_use, 2u);
    ConfigStateLease moved = std::move(again);
    EXPECT_EQ(lease->in_use, 2u);
  }
  EXPECT_EQ(registry.resident(a)->in_use, 0u);
}

TEST_F(BundleTest, EvictsTheLeastRecentlyTouchedIdleBundleAfterSavingIt) {
  get_config_state_bundle(registry, a, true);
  get_config_state_bundle(registry, b, true);
  EXPECT_EQ(evict_idle_config_state_bundles(registry, 1), 1u);
  EXPECT_FALSE(registry.resident(a));
  EXPECT_TRUE(registry.resident(b));
  EXPECT_EQ(saves(), (std::vector<std::string>{"patterns.json", "playbooks.json", "semantic_facts.json",
                                                "prompt_variants.json"}));
  EXPECT_TRUE(fs::exists(config_state_dir("cfg-a", "0") / "memory" / "memory_v2" / "prompt_variants.json"));
}

TEST_F(BundleTest, LeasedBundlesAreNeverEvicted) {
  ConfigStateLease lease = lease_config_state_bundle(registry, a, true);
  get_config_state_bundle(registry, b, true);
  EXPECT_EQ(evict_idle_config_state_bundles(registry, 0), 1u);
  EXPECT_TRUE(registry.resident(a));
  EXPECT_FALSE(registry.resident(b));
}

TEST_F(BundleTest, ABundleTouchedWhileBeingSavedStaysResident) {
  get_config_state_bundle(registry, a, true);
  get_config_state_bundle(registry, b, true);
  bool touched = false;
  memory->on_save = [&] {
    if (std::exchange(touched, true)) return;
    get_config_state_bundle(registry, a, true);
  };
  EXPECT_EQ(evict_idle_config_state_bundles(registry, 1), 1u);
  EXPECT_TRUE(registry.resident(a));
  EXPECT_FALSE(registry.resident(b));
}

TEST_F(BundleTest, ASaveFailureKeepsTheBundleAndStopsAtTheFailedStore) {
  get_config_state_bundle(registry, a, true);
  memory->fail_patterns = true;
  ScopedLogCapture logs;
  EXPECT_EQ(evict_idle_config_state_bundles(registry, 0), 0u);
  EXPECT_TRUE(registry.resident(a));
  EXPECT_TRUE(saves().empty());
  ASSERT_EQ(logs.entries().size(), 1u);
  EXPECT_EQ(logs.entries()[0].target, "corvane_engine::cli::config_state::bundle");
  EXPECT_EQ(logs.entries()[0].message, "[config_state] persist cfg-a@0: IO error: write patterns.json: disk full");

  memory->fail_patterns = false;
  EXPECT_EQ(evict_idle_config_state_bundles(registry, 0), 1u);
  EXPECT_FALSE(registry.resident(a));
}

TEST_F(BundleTest, AHeldBundleIsReusedAfterLeavingTheRegistry) {
  ConfigStateLease held = lease_config_state_bundle(registry, a, true);
  auto got = get_config_state_bundle(registry, b, true);
  drop_config_state_bundles(registry, "cfg-a");
  EXPECT_FALSE(registry.resident(a));
  EXPECT_TRUE(registry.resident(b));

  ConfigStateLease second = lease_config_state_bundle(registry, a, true);
  EXPECT_EQ(second.bundle(), held.bundle());
  EXPECT_EQ(held->in_use, 2u);
  EXPECT_TRUE(registry.resident(a));

  // Once nobody holds it, a dropped bundle is opened afresh from disk.
  std::weak_ptr<ConfigStateBundle> old = held.bundle();
  drop_config_state_bundles(registry, "cfg-a");
  { ConfigStateLease released = std::move(held); }
  second = lease_config_state_bundle(registry, b, false);
  EXPECT_TRUE(old.expired());
  EXPECT_NE(get_config_state_bundle(registry, a, true), nullptr);
}

TEST_F(BundleTest, DropRemovesEveryVersionOfTheSanitisedId) {
  get_config_state_bundle(registry, config_state_key("my cfg", "1"), false);
  get_config_state_bundle(registry, config_state_key("my cfg", "2"), false);
  get_config_state_bundle(registry, b, false);
  drop_config_state_bundles(registry, "my cfg");
  auto left = snapshot_config_state_bundles(registry);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->key, b);
}

class AdvanceTest : public BundleTest {
 protected:
  ConfigStateKey v3 = config_state_key("cfg", "3");
  ConfigStateKey v4 = config_state_key("cfg", "4");
  fs::path current_file() const { return config_state_root("cfg") / ".current"; }
};

TEST_F(AdvanceTest, WithoutACurrentFileNothingIsForked) {
  EXPECT_EQ(advance_config_state(v4, "t", registry), AdvanceOutcome::NotForked);
  EXPECT_EQ(read_text(current_file()), "4");
  EXPECT_FALSE(fs::exists(config_state_dir("cfg", "4")));
}

TEST_F(AdvanceTest, TheSameVersionWithBlanksAroundIsNotForked) {
  write_text(current_file(), " 3\n");
  EXPECT_EQ(advance_config_state(v3, "t", registry), AdvanceOutcome::NotForked);
  EXPECT_EQ(read_text(current_file()), "3");
}

TEST_F(AdvanceTest, ANewVersionForksTheLastOneAndSavesItsResidentBundleFirst) {
  write_text(current_file(), "3");
  write_text(config_state_dir("cfg", "3") / "warmup-ledger.json", "{}");
  write_text(config_state_dir("cfg", "3") / "lineage.json", "{}");
  auto parent = get_config_state_bundle(registry, v3, true);

  EXPECT_EQ(advance_config_state(v4, "2026-01-01T00:00:00+00:00", registry), AdvanceOutcome::Forked);
  EXPECT_EQ(read_text(current_file()), "4");
  fs::path dir4 = config_state_dir("cfg", "4");
  EXPECT_EQ(read_text(dir4 / "memory" / "memory_v2" / "patterns.json"), "[]");
  EXPECT_FALSE(fs::exists(dir4 / "warmup-ledger.json"));
  EXPECT_EQ(read_config_state_lineage(v4), (Lineage{"cfg@3", "2026-01-01T00:00:00+00:00"}));
  EXPECT_EQ(read_text(dir4 / "lineage.json"), R"({"parent":"cfg@3","forked_at":"2026-01-01T00:00:00+00:00"})");
  EXPECT_EQ(read_text(config_state_dir("cfg", "3") / "lineage.json"), "{}");

  // The next start finds the new version recorded and forks nothing.
  EXPECT_EQ(advance_config_state(v4, "later", registry), AdvanceOutcome::NotForked);
}

TEST_F(AdvanceTest, AFailedForkKeepsTheOldVersionCurrent) {
  write_text(current_file(), "3");
  write_text(config_state_dir("cfg", "3") / "memory" / "x.json", "{}");
  corvane::testing::ScopedUnwritableDir guard(config_state_root("cfg"));
  if (!guard.ok()) GTEST_SKIP() << "cannot make a directory unwritable here";
  auto advanced = advance_config_state(v4, "t", registry);
  ASSERT_FALSE(advanced);
  EXPECT_EQ(advanced.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(read_text(current_file()), "3");
  EXPECT_FALSE(fs::exists(config_state_dir("cfg", "4")));
}

}  // namespace
}  // namespace corvane::published_config::state
