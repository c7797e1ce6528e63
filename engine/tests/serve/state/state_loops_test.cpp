/*
 * Checks the periodic work on resident configuration state: how its periods and cap are read from
 * the environment, and what one save, adaptation or residency cycle does. The cycles are called
 * directly on a registry filled with recording or fake memories, so no test waits for a timer.
 * What the cycles did is read from the shared recorder, the files under a temporary state
 * directory, the captured status lines and the registry's residents. The last test starts the real
 * timers, to show that they hold the registry while they live and release it when destroyed.
 */
#include "serve/boot/state_phase.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "skills/candidate_ledger.h"
#include "support/fake_learning_memory.h"
#include "support/recording_state_memory.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {
namespace fs = std::filesystem;
using corvane::testing::RecordingStateMemory;
using namespace published_config::state;
using std::chrono::seconds;

TEST(StateLoopSettings, PeriodsAndTheCapReadAsPlainUnsignedNumbers) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint64_t> number;  // none: the default
  };
  // A leading plus is accepted; a leading space, a minus, an exponent or an empty text gives the
  // default, as does a number that does not fit: twenty nines exceed the 64-bit maximum of
  // 18446744073709551615.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"300", 300}, {"+60", 60},  {" 300", std::nullopt}, {"3e2", std::nullopt},
      {"-5", std::nullopt},         {"abc", std::nullopt},        {"", std::nullopt},     {"+", std::nullopt},
      {"99999999999999999999", std::nullopt},                     {"0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    // All four variables take the same value, so one table covers them, and the results differ
    // only in the defaults: 300, 3600 and 600 seconds, and a cap of 64.
    ScopedEnv save("CORVANE_MEMORY_SAVE_SECS", c.value);
    ScopedEnv sweep("CORVANE_ADAPT_SWEEP_SECS", c.value);
    ScopedEnv residency("CORVANE_RESIDENT_SWEEP_SECS", c.value);
    ScopedEnv cap("CORVANE_RESIDENT_CAP", c.value);
    // A period of 0 would fire without end, so it takes the default; a cap of 0 is a cap.
    const bool period_default = !c.number || *c.number == 0;
    EXPECT_EQ(memory_save_period(), period_default ? seconds(300) : seconds(*c.number));
    EXPECT_EQ(adaptation_sweep_period(), period_default ? seconds(3600) : seconds(*c.number));
    EXPECT_EQ(residency_sweep_period(), period_default ? seconds(600) : seconds(*c.number));
    EXPECT_EQ(resident_cap(), c.number.value_or(64));
  }
  // The largest unsigned value does parse, but turned into signed seconds as it stands it would
  // become -1. The period must come out as very long, here above 99 years, and not as negative.
  ScopedEnv huge("CORVANE_MEMORY_SAVE_SECS", "18446744073709551615");
  EXPECT_GT(memory_save_period(), seconds(3600LL * 24 * 365 * 99));
}

// Each test gets a registry whose memories all report to one shared recorder, so a test can see
// the saves of all bundles in one place and make chosen ones fail. The state directory variable is
// set before a bundle is opened, because the bundles' paths come from it.
class StateCycleTest : public ::testing::Test {
 protected:
  corvane::testing::TempDir temp;
  ScopedEnv state_env{"CORVANE_CONFIG_STATE_DIR", (temp.path() / "state").string()};
  std::shared_ptr<RecordingStateMemory::Shared> memory = std::make_shared<RecordingStateMemory::Shared>();
  std::shared_ptr<ConfigStateRegistry> registry =
      std::make_shared<ConfigStateRegistry>(RecordingStateMemory::factory(memory));

  // The registry keeps the opened bundle resident, so tests may drop the returned pointer. Version
  // "1" must match the one in base, or the expected paths would not be those of the bundle.
  std::shared_ptr<ConfigStateBundle> open(std::string id, bool with_memory = true) {
    return get_config_state_bundle(*registry, config_state_key(id, "1"), with_memory);
  }
  static fs::path base(std::string id) { return config_state_dir(id, "1") / "memory"; }
  // Copies the list while holding the recorder's mutex, so the caller can sort or compare it
  // without the lock.
  std::vector<fs::path> saved() {
    std::lock_guard lock(memory->mutex);
    return memory->saved_bases;
  }
};

// The recorder notes a save before failing it, so "b" appears among the attempts but leaves no
// files. "plain" has no memory and is not asked to save.
TEST_F(StateCycleTest, TheSaveCycleSavesEveryResidentBundlePastAFailure) {
  open("a");
  open("b");
  open("c");
  open("plain", false);
  memory->failing_bases = {base("b")};
  ScopedStatusCapture lines;
  run_memory_save_cycle(*registry);

  auto bases = saved();
  // Sorted because the order in which the cycle visits bundles is not part of what is tested.
  std::sort(bases.begin(), bases.end());
  EXPECT_EQ(bases, (std::vector<fs::path>{base("a"), base("b"), base("c")}));
  EXPECT_TRUE(fs::exists(base("a") / "memory_v2" / "prompt_variants.json"));
  EXPECT_FALSE(fs::exists(base("b") / "memory_v2"));
  EXPECT_TRUE(fs::exists(base("c") / "memory_v2" / "prompt_variants.json"));
  // Saving evicts nothing: all four bundles, the failing one included, are still resident. The
  // failure does not reach the status lines either.
  EXPECT_EQ(registry->resident_count(), 4u);
  EXPECT_TRUE(lines.lines().empty());
}

TEST_F(StateCycleTest, TheAdaptationCycleGivesEveryBundleWithMemoryOneCycleTime) {
  open("a");
  open("b");
  open("plain", false);
  std::vector<std::string> passed;
  std::vector<std::string> times;
  AdaptationPass pass = [&](const ConfigStateBundle& bundle, std::string_view created_at,
                            const std::shared_ptr<skills::ModelSkillProposer>&) {
    passed.push_back(bundle.key.text());
    // The time arrives as a view, so it is copied into a string to remain valid after the call.
    times.emplace_back(created_at);
    return bundle.key.config_id == "a" ? skills::AdaptationOutcome{2, 1, 5} : skills::AdaptationOutcome{0, 0, 7};
  };
  ScopedStatusCapture lines;
  run_adaptation_cycle(*registry, nullptr, pass);

  std::sort(passed.begin(), passed.end());
  EXPECT_EQ(passed, (std::vector<std::string>{"a@1", "b@1"}));
  ASSERT_EQ(times.size(), 2u);
  // Equal texts show that the time is taken once for the cycle and not anew for each bundle; the
  // offset checked next marks it as UTC.
  EXPECT_EQ(times[0], times[1]);
  EXPECT_NE(times[0].find("+00:00"), std::string::npos);
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"corvane: adaptation[a@1]: 2 applied, 1 proposed (5 total)"});

  // The ledger pass over memories that learned nothing changes nothing.
  ScopedStatusCapture quiet;
  run_adaptation_cycle(*registry, nullptr, ledger_adaptation_pass());
  EXPECT_TRUE(quiet.lines().empty());
  EXPECT_FALSE(fs::exists(config_state_dir("a", "1") / "adaptation"));
}

TEST_F(StateCycleTest, TheLedgerPassRecordsWhatAMemoryEstablished) {
  auto learned = std::make_shared<corvane::testing::FakeLearningMemory>();
  learned->set_established({"prefers tabs", "uses pnpm"});
  // This registry replaces the fixture's, and its factory returns the one prepared memory, so "a"
  // starts out with two established facts.
  registry = std::make_shared<ConfigStateRegistry>([learned] { return learned; });
  open("a");
  open("plain", false);
  ScopedStatusCapture lines;
  run_adaptation_cycle(*registry, nullptr, ledger_adaptation_pass());
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"corvane: adaptation[a@1]: 2 applied, 0 proposed (2 total)"});
  // Loaded anew by key, so the entries must have been written to the ledger and not merely
  // counted.
  const auto ledger = skills::load_candidate_ledger(config_state_key("a", "1"));
  ASSERT_EQ(ledger.entries.size(), 2u);
  EXPECT_TRUE(ledger.entries[0].created_at.has_value());

  ScopedStatusCapture again;
  // The facts are unchanged and already in the ledger, so a second cycle applies nothing and
  // prints nothing; without that, each cycle would report them again.
  run_adaptation_cycle(*registry, nullptr, ledger_adaptation_pass());
  EXPECT_TRUE(again.lines().empty());
}

TEST_F(StateCycleTest, TheResidencyCycleEvictsIdleBundlesOldestFirstDownToTheCap) {
  struct Case {
    size_t resident;
    size_t idle;
    std::uint64_t cap;
    size_t evicted;
  };
  // In turn: exactly at the cap, so nothing goes although all are idle; two over the cap with two
  // idle, so both go; six over but none idle, so all stay; and a cap of 0, where the two idle ones
  // go and the one in use remains.
  const std::vector<Case> cases = {{64, 64, 64, 0}, {66, 2, 64, 2}, {70, 0, 64, 0}, {3, 2, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} resident, {} idle, cap {}", c.resident, c.idle, c.cap));
    // A new registry and an emptied save list for each case keep earlier bundles and saves out of
    // the counts.
    registry = std::make_shared<ConfigStateRegistry>(RecordingStateMemory::factory(memory));
    {
      std::lock_guard lock(memory->mutex);
      memory->saved_bases.clear();
    }
    std::vector<std::shared_ptr<ConfigStateBundle>> bundles;
    for (size_t i = 0; i < c.resident; ++i) bundles.push_back(open(fmt::format("cfg-{:02}", i)));
    // The idle ones are the last opened, stamped newest first, so eviction order is the
    // reverse of opening order.
    for (size_t i = 0; i < c.resident; ++i) {
      auto& bundle = bundles[i];
      // With 66 resident and 2 idle, the bundles 64 and 65 are idle and get the stamps 936 and
      // 935, so 65 is the older and goes first. Those in use are stamped 0 to 63, older still, so
      // only their use count protects them.
      bool idle = i >= c.resident - c.idle;
      bundle->in_use = idle ? 0 : 1;
      bundle->last_touched = idle ? 1000 - i : i;
    }
    ScopedStatusCapture lines;
    run_residency_cycle(*registry, c.cap);

    EXPECT_EQ(registry->resident_count(), c.resident - c.evicted);
    std::vector<fs::path> expected_saves;
    // Counts down from the last opened, cfg-65 and then cfg-64 in that example. The list is
    // compared unsorted, since the order is the point, and it also shows that each victim is saved
    // before it goes.
    for (size_t k = 0; k < c.evicted; ++k) expected_saves.push_back(base(fmt::format("cfg-{:02}", c.resident - 1 - k)));
    EXPECT_EQ(saved(), expected_saves);
    std::vector<std::string> expected_lines;
    if (c.evicted > 0) {
      expected_lines.push_back(
          fmt::format("corvane: residency: evicted {} idle config bundle(s) (cap {})", c.evicted, c.cap));
    }
    EXPECT_EQ(lines.lines(), expected_lines);
  }
}

TEST_F(StateCycleTest, AVictimTouchedOrUnsavedDuringTheSweepStays) {
  auto old = open("old");
  auto failing = open("failing");
  auto young = open("young");
  // "old" is chosen first and a turn takes it while it is being saved; "failing" cannot be
  // saved. Only "young" can go.
  std::optional<ConfigStateLease> turn;
  // The callback takes a lease on "old" at the first save only. The lease lives in a local
  // variable until the test ends, so "old" stays in use for the rest of the sweep.
  memory->on_save = [&] {
    if (!turn) turn.emplace(lease_config_state_bundle(*registry, old->key, true));
  };
  memory->failing_bases = {base("failing")};
  ScopedStatusCapture lines;
  // A cap of 1 with three residents asks for two evictions, but just one is possible. The sweep
  // leaves the registry above its cap rather than drop a bundle that is in use or whose memory
  // could not be saved.
  run_residency_cycle(*registry, 1);

  // Had the callback not run, "old" would not have been taken during its save and the checks below
  // would prove nothing.
  ASSERT_TRUE(turn);
  EXPECT_TRUE(registry->resident(old->key));
  EXPECT_TRUE(registry->resident(failing->key));
  EXPECT_FALSE(registry->resident(young->key));
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"corvane: residency: evicted 1 idle config bundle(s) (cap 1)"});
}

TEST_F(StateCycleTest, TheLoopsOwnTheirTimersAndTheRegistry) {
  ScopedEnv period("CORVANE_RESIDENT_SWEEP_SECS", "+45");
  ScopedEnv cap("CORVANE_RESIDENT_CAP", "0");
  // A weak pointer watches the registry without keeping it alive.
  std::weak_ptr<ConfigStateRegistry> watched = registry;
  {
    auto sweep = spawn_residency_sweep(registry);
    StateLoops loops(registry, nullptr);
    EXPECT_EQ(sweep->period(), seconds(45));
    EXPECT_EQ(sweep->cap(), 0u);
    // Drops the fixture's own reference, so from here the registry lives only through the sweep
    // and the loops.
    registry.reset();
    EXPECT_FALSE(watched.expired());
  }
  // Destroying the owners stops the timers, which let go of the registry.
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace corvane::serve::boot
