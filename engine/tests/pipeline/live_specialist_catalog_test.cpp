/*
 * Checks how the live specialist catalogue is built, stored and put to use. Each init call embeds
 * the profile texts through the fixture's embedder, writes catalog.db under the private sub-agents
 * directory and installs the result in a process-wide slot that later calls leave alone. A later
 * start is imitated by emptying that slot with a scoped reset while the directory stays, so the
 * store can be reloaded. The selection tests install the seams first and then let a sub-agent
 * target pick from whatever the slot holds at the time of the call.
 */
#include "pipeline/specialists/live_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/actions/subagent_spawn.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "invocation/targets/specialist_selector.h"
#include "invocation/gateway/subagent_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "pipeline/specialist_fixtures.h"
#include "pipeline/specialists/specialist_taxonomy.h"
#include "support/deterministic_embedder.h"
#include "support/sqlite_cli.h"
#include "support/temp_dir.h"

namespace corvane::pipeline::specialists {
namespace {

using ::testing::HasSubstr;
using testing::profile_for;

// A private sub-agents directory, an empty live slot, a deterministic embedder and captured
// status lines and log records; the seams are emptied again afterwards.
struct LiveCatalogTest : ::testing::Test {
  corvane::testing::TempDir dir;
  ScopedEnv subagents{"CORVANE_SUBAGENTS_DIR", (dir.path() / "subagents").string()};
  ScopedLiveSpecialistCatalogReset reset;
  corvane::testing::DeterministicEmbedder embedder;
  ScopedStatusCapture status;
  ScopedLogCapture logs;

  // The slots outlive the fixture, so a selector or overlay left by one test would still answer in
  // the next.
  ~LiveCatalogTest() override {
    invocation::targets::specialist_selector_slot().install(nullptr);
    agent::actions::specialist_overlay_slot().install(nullptr);
  }

  static SpecialistProfile described(const std::string& id, const std::string& description) {
    SpecialistProfile profile = profile_for(id);
    profile.selection.description = description;
    return profile;
  }

  // The order matters to the tests: the refused profile is picked by index 1, and the profile that
  // loses its vector is the last one.
  static std::vector<SpecialistProfile> three() {
    return {described("sa.code.rust", "fix rust parser bugs"), described("sa.data.csv", "summarize a large table"),
            described("sa.research.docs", "read documents and answer questions carefully")};
  }
};

// An empty list is a success and not a failure: the slot is filled, the store file is created and
// no fallback line is printed.
TEST_F(LiveCatalogTest, AnEmptyListInstallsAnEmptyCatalogueWithoutEmbedding) {
  init_specialist_catalog_from({}, {});
  auto live = live_specialist_catalog();
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->profiles.empty());
  EXPECT_EQ(live->version, kSpecialistCatalogVersion);
  EXPECT_EQ(embedder.calls.load(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "subagents" / "catalog.db"));
  EXPECT_TRUE(status.lines().empty());
}

TEST_F(LiveCatalogTest, BuildsOnceThenReloadsWithoutEmbedding) {
  init_specialist_catalog_from(three(), {});
  auto first = live_specialist_catalog();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->profiles.size(), 3u);
  EXPECT_EQ(first->vectors.size(), 3u);
  EXPECT_EQ(embedder.calls.load(), 1) << "all texts in one request";

  init_specialist_catalog_from(three(), {});
  EXPECT_EQ(live_specialist_catalog(), first) << "an installed catalogue is never replaced";

  // Empties the slot but leaves catalog.db in place, which is what a new process would find. The
  // shared pointer in first keeps the old catalogue alive for the comparison below.
  ScopedLiveSpecialistCatalogReset next_start;
  init_specialist_catalog_from(three(), {});
  auto reloaded = live_specialist_catalog();
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(embedder.calls.load(), 1) << "a matching store is reloaded, nothing embedded";
  EXPECT_EQ(reloaded->profiles, first->profiles);
  EXPECT_EQ(reloaded->vectors, first->vectors);
}

TEST_F(LiveCatalogTest, ProfilesBeyondTheVectorsAreLeftOut) {
  // Three texts go out and two vectors come back. Vectors pair with profiles by position, so the
  // last profile, sa.research.docs, is the one without a vector.
  embedder.withheld = 1;
  init_specialist_catalog_from(three(), {});
  auto live = live_specialist_catalog();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->profiles.size(), 2u);
  EXPECT_FALSE(live->profiles.contains("sa.research.docs"));
}

TEST_F(LiveCatalogTest, AFailedBuildPrintsTheFallbackLineAndInstallsNothing) {
  const struct {
    std::string name;
    bool embedder_fails;
    std::string line;
  } rows[] = {
      {"a refused profile", false,
       "corvane: specialist catalog init failed (Validation error: specialist catalog build: invalid specialist "
       "profile: sa.data.csv: empty version) — bare-persona fallback"},
      {"a failed embedding", true, "corvane: specialist catalog init failed (AI error: embedder offline) — bare-persona fallback"},
  };
  // Status lines pile up in the one capture across the rows, so the expected count grows by one
  // for each failed build.
  std::size_t printed = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    embedder.failing = row.embedder_fails;
    auto profiles = three();
    // Both rows carry the blank version. The second row still reports the embedder's error, which
    // shows that embedding comes before the check of the profiles.
    profiles[1].version = " ";
    init_specialist_catalog_from(profiles, {});
    EXPECT_EQ(live_specialist_catalog(), nullptr);
    const auto lines = status.lines();
    ASSERT_EQ(lines.size(), ++printed);
    EXPECT_EQ(lines.back(), row.line);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "subagents" / "catalog.db")) << "nothing is written";
  }
}

TEST_F(LiveCatalogTest, ASaveThatFailsWarnsAndTheCatalogueStillGoesLive) {
  // A plain file stands where a parent directory is needed, so creating the sub-agents directory
  // below it must fail.
  corvane::testing::write_text(dir.path() / "blocker", "x");
  ScopedEnv blocked("CORVANE_SUBAGENTS_DIR", (dir.path() / "blocker" / "subagents").string());
  init_specialist_catalog_from(three(), {});
  // A lost save costs just the reload at the next start: the catalogue in memory is complete, so
  // it is installed, and the problem goes to the log and not to the status line.
  ASSERT_NE(live_specialist_catalog(), nullptr);
  std::vector<LogEntry> warnings;
  for (const LogEntry& entry : logs.entries()) {
    if (entry.level == LogLevel::Warn) warnings.push_back(entry);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "corvane_engine::cli::subagents::live");
  EXPECT_THAT(warnings[0].message,
              HasSubstr("[subagents] persist failed (will rebuild next start): IO error: create subagents dir: "));
  EXPECT_TRUE(status.lines().empty());
}

TEST_F(LiveCatalogTest, TheSubAgentTargetSelectsFromTheLiveCatalogue) {
  ScopedEnv enabled("CORVANE_SPECIALISTS", "all");
  // The seams go in before any catalogue exists. The same target object is Degraded now and ready
  // after the init below, so it must look up the catalogue on each call and not when it is built.
  install_specialist_seams();
  invocation::gateway::SubAgentTarget target;
  EXPECT_EQ(target.readiness().state, invocation::targets::TargetReadiness::State::Degraded);
  auto resolve = [&](const std::string& task) {
    return target.invoke(invocation::testing::make_invocation(invocation::TargetKind::Subagent, "t-sub", "resolve",
                                                              "resolve", json::Value{{"task", task}}),
                         {});
  };
  EXPECT_EQ(resolve("fix rust parser bugs").result["specialistId"], "sa.generic.agent") << "no catalogue yet";

  auto profiles = three();
  // The generic profile now belongs to the catalogue, yet it must not count as a near miss: of
  // four profiles one is chosen and one is generic, which leaves the two expected.
  profiles.push_back(described("sa.generic.agent", "do anything at all"));
  init_specialist_catalog_from(profiles, {});
  ASSERT_NE(live_specialist_catalog(), nullptr);
  EXPECT_EQ(target.readiness(), invocation::targets::TargetReadiness::ready());

  auto outcome = resolve("fix rust parser bugs");
  auto selection = invocation::targets::decode_selection(outcome.result);
  ASSERT_TRUE(selection) << selection.error().message() << " " << json::to_compact(outcome.result);
  EXPECT_EQ(selection->specialist_id, "sa.code.rust");
  EXPECT_EQ(selection->public_id, canonical_public_id("sa.code.rust"));
  EXPECT_FALSE(selection->fallback);
  ASSERT_EQ(selection->near_misses.size(), 2u);
  for (const auto& miss : selection->near_misses) EXPECT_NE(miss.specialist_id, "sa.generic.agent");

  // The prompt is built from the decoded selection, and the chosen profile's own text has to come
  // last in it.
  const std::string prompt = agent::actions::subagent_system_prompt(*selection);
  EXPECT_TRUE(prompt.ends_with("You are sa.code.rust.")) << prompt;
}

TEST_F(LiveCatalogTest, TheBuiltInSpecialistsAreStoredOnceAndSelectedByTheSubAgentTarget) {
  ScopedEnv enabled("CORVANE_SPECIALISTS", "all");
  install_specialist_seams();
  init_specialist_catalog({});
  auto live = live_specialist_catalog();
  ASSERT_NE(live, nullptr) << (status.lines().empty() ? "" : status.lines().back());
  EXPECT_EQ(live->profiles.size(), 965u);
  EXPECT_EQ(live->vectors.size(), 965u);
  EXPECT_EQ(embedder.calls.load(), 1);
  // Reads the file with the sqlite3 command line, so the count is that of the rows on disk and not
  // of the catalogue in memory.
  EXPECT_EQ(corvane::testing::sqlite3_cli(dir.path() / "subagents" / "catalog.db", "select count(*) from specialists;"),
            "965\n");

  ScopedLiveSpecialistCatalogReset next_start;
  init_specialist_catalog({});
  ASSERT_NE(live_specialist_catalog(), nullptr);
  EXPECT_EQ(embedder.calls.load(), 1) << "the second start reloads catalog.db and embeds nothing";
  EXPECT_EQ(live_specialist_catalog()->profiles, live->profiles);

  // No query vector: the task's signals alone choose.
  embedder.failing = true;
  invocation::gateway::SubAgentTarget target;
  auto outcome = target.invoke(invocation::testing::make_invocation(invocation::TargetKind::Subagent, "t-sub", "resolve",
                                                                    "resolve",
                                                                    json::Value{{"task", "Fix the parser in main.rs"}}),
                               {});
  auto selection = invocation::targets::decode_selection(outcome.result);
  ASSERT_TRUE(selection) << selection.error().message() << " " << json::to_compact(outcome.result);
  auto chosen = live_specialist_catalog()->profiles.find(selection->specialist_id);
  ASSERT_NE(chosen, live_specialist_catalog()->profiles.end()) << selection->specialist_id;
  // Compares the group and not one exact id, so any built-in profile filed under sa, code, rust
  // satisfies the test.
  EXPECT_EQ(chosen->second.group_path, (std::vector<std::string>{"sa", "code", "rust"})) << selection->specialist_id;
  EXPECT_FALSE(selection->fallback);
}

}  // namespace
}  // namespace corvane::pipeline::specialists
