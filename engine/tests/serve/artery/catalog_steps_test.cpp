/*
 * Runs the start-up steps for the specialist and role catalogs and checks what they leave live, on
 * disk and on the status lines. A step reads its switch from the environment and, when on, queues
 * one task in the given `BootTasks`. The tests wait for that task before looking at any result.
 * Slots and live catalogs are process-wide, so the tests reset them around a run, and everything
 * the task uses is set up before the step is called.
 */
#include "serve/boot/catalog_phase.h"

#include <gtest/gtest.h>

#include "agent/actions/subagent_spawn.h"
#include "config/data_dirs.h"
#include "invocation/targets/specialist_selector.h"
#include "pipeline/specialists/live_catalog.h"
#include "serve/artery/artery_home.h"
#include "roles/catalog/pack_sync.h"
#include "roles/catalog/roles_catalog.h"
#include "support/deterministic_embedder.h"
#include "support/fake_release_server.h"
#include "support/minisign_signer.h"
#include "support/sqlite_cli.h"

namespace corvane::serve::boot {
namespace {

using namespace std::chrono_literals;
using testing::ArteryHome;

constexpr std::string_view kSpecialistsOff = "corvane: specialist catalog: off (CORVANE_SPECIALISTS unset/off)";
constexpr std::string_view kSpecialistsOn = "corvane: specialist catalog: initializing (CORVANE_SPECIALISTS enabled)";

// Only the exact text "off" counts: "OFF" and " off" both switch the catalog on, unlike the role
// rules switch below, which ignores case and blanks.
TEST(ArteryCatalogs, TheSpecialistSwitchIsOnForAnythingButOffAndEmpty) {
  // The "\xff" row is a lone byte that is never valid UTF-8. It is expected to leave the catalog
  // off, just like an absent variable.
  const struct {
    std::optional<std::string> value;
    bool on;
  } rows[] = {
      {std::nullopt, false}, {"", false}, {"off", false}, {std::string("\xff"), false},
      {"0", true},           {"1", true}, {"OFF", true},  {" off", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("unset"));
    // A new home for each row gives an empty directory and an empty capture, so the exact line
    // lists and the database check concern this row alone.
    ArteryHome home;
    ScopedEnv specialists("CORVANE_SPECIALISTS", row.value);
    // The embedder is not passed to the step. Its call counter shows below that the task reached
    // it.
    corvane::testing::DeterministicEmbedder embedder;
    pipeline::specialists::ScopedLiveSpecialistCatalogReset no_catalogue;
    // Both slots are emptied first, so a value found after the start can only come from this run.
    invocation::targets::specialist_selector_slot().install(nullptr);
    agent::actions::specialist_overlay_slot().install(nullptr);
    // Declared last so that it is destroyed first, before the embedder, the overrides and the home
    // its task relies on.
    BootTasks tasks;
    start_specialist_catalog(tasks);
    // The live catalog, the database file and the call count are produced by the task, so nothing
    // may be checked before it ends. Finished tasks still count in `size()`, which is why 1 is
    // expected after the wait.
    ASSERT_TRUE(tasks.wait_all_for(10s));
    EXPECT_EQ(tasks.size(), row.on ? 1u : 0u);
    EXPECT_NE(invocation::targets::specialist_selector_slot().get(), nullptr) << "the seams go in either way";
    EXPECT_NE(agent::actions::specialist_overlay_slot().get(), nullptr);
    auto lines = home.lines();
    if (row.on) {
      // The built-in specialists are embedded, go live and are stored, without a failure line.
      EXPECT_EQ(lines, std::vector<std::string>{std::string(kSpecialistsOn)});
      auto live = pipeline::specialists::live_specialist_catalog();
      ASSERT_NE(live, nullptr);
      // The number is that of the built-in specialists and changes with them. The single embedder
      // call beside it means that the whole set is embedded at once, not one profile at a time.
      EXPECT_EQ(live->profiles.size(), 965u);
      EXPECT_EQ(embedder.calls.load(), 1);
      EXPECT_TRUE(std::filesystem::exists(config::data_dir("subagents") / "catalog.db"));
      EXPECT_TRUE(invocation::targets::specialist_selector_slot().get()->catalogue_built());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{std::string(kSpecialistsOff)});
      EXPECT_EQ(pipeline::specialists::live_specialist_catalog(), nullptr);
      // With the switch off the selector is installed all the same but reports that no catalog was
      // built, so callers find a working seam and not a null.
      EXPECT_FALSE(invocation::targets::specialist_selector_slot().get()->catalogue_built());
    }
  }
  // The last row leaves its seams in the process-wide slots; emptying them keeps later tests
  // independent of this one.
  invocation::targets::specialist_selector_slot().install(nullptr);
  agent::actions::specialist_overlay_slot().install(nullptr);
}

TEST(ArteryCatalogs, RoleRulesGoOffOnlyForOff) {
  // The default is the reverse of the specialist switch: unset means on. " OFF " still switches
  // off because blanks and case are ignored, while "0" is not an off value.
  const struct {
    std::optional<std::string> value;
    bool on;
  } rows[] = {{std::nullopt, true}, {" OFF ", false}, {"off", false}, {"assign", true}, {"0", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("unset"));
    ArteryHome home;
    ScopedEnv role_rules("CORVANE_ROLE_RULES", row.value);
    // A release service that cannot be reached: no pack, so roles stay inactive, silently.
    ScopedEnv releases("CORVANE_RELEASES_API", "http://127.0.0.1:1");
    BootTasks tasks;
    start_role_rules_catalog(tasks);
    ASSERT_TRUE(tasks.wait_all_for(10s));
    EXPECT_EQ(tasks.size(), row.on ? 1u : 0u);
    if (row.on) {
      EXPECT_EQ(home.lines(),
                std::vector<std::string>{"corvane: role_rules catalog: initializing (CORVANE_ROLE_RULES enabled)"})
          << "a start-up without a pack succeeds; its warnings are log records, never status lines";
      EXPECT_EQ(roles::live_role_catalog(), nullptr);
    } else {
      EXPECT_EQ(home.lines(), std::vector<std::string>{"corvane: role_rules: off (CORVANE_ROLE_RULES unset/off)"});
    }
  }
}

// Follows one pack from a fake release service through checksum and signature to the live catalog
// and the database, with a customer role merged in on the way.
TEST(ArteryCatalogs, TheActivationTaskBringsASignedPackLive) {
  ArteryHome home;
  ScopedEnv role_rules("CORVANE_ROLE_RULES", std::nullopt);
  const auto roles_dir = home.dir().path() / "roles";
  // Points the catalog at a known directory so that its database can be opened directly at the
  // end.
  ScopedEnv roles_env("CORVANE_ROLES_DIR", roles_dir.string());
  roles::ScopedLiveRoleCatalogReset cell;
  corvane::testing::MinisignSigner signer;
  corvane::testing::FakeReleaseServer releases;
  // The trust settings must name the same signer and server as the artifacts below, since the pack
  // is signed with a key made for this test.
  roles::ScopedRolesPackTrust trust({signer.public_key(), signer.key_id(), releases.origin()});
  corvane::testing::DeterministicEmbedder embedder;
  // The served body, the signature and the checksum are all derived from this one string, so
  // editing the pack needs no other change there.
  const std::string pack =
      R"({"schemaVersion":1,"product":"roles","packVersion":"4.2","minCli":"0.0.1","roles":[{"id":"role_def_reviewer",)"
      R"("name":"Reviewer","description":"Reviews changes.","version":"1","metadata":{"category":"","tags":[]},)"
      R"("components":["agent"],"capabilityRequirements":[],"selection":{"embeddingText":"review code","triggers":[]},)"
      R"("rules":{"processes":"","taskFlow":[{"step":"1","action":"Read the diff"}],"constraints":[],)"
      R"("outputContract":"","qualityGates":[]},"promptOverlay":"Be exact.","toolAffinity":[]}]})";
  const std::string url = releases.add_artifact("roles.json", pack);
  releases.add_artifact("roles.json.minisig", signer.sign(pack));
  // The registry lists the pack by the address the server gave it, so the artifact has to be added
  // before this answer can be built.
  releases.set_answer(200, corvane::testing::FakeReleaseServer::roles_registry(
                               {{url, corvane::testing::FakeReleaseServer::checksum_of(pack)}}));

  // The customer's rules add a role with an overlay text.
  home.cache(testing::config_from(
      R"({"configId":"c","roleRules":{"items":[{"enabled":true,"overlay":{"promptOverlay":"Use our style guide."},)"
      R"("base":{"id":"role_usr_house","name":"House","description":"Our way.","version":"1",)"
      R"("metadata":{"category":"","tags":[]},"components":["agent"],"capabilityRequirements":[],)"
      R"("selection":{"embeddingText":"house style","triggers":[]},"rules":{"processes":"",)"
      R"("taskFlow":[{"step":"1","action":"Follow the guide"}],"constraints":[],"outputContract":"",)"
      R"("qualityGates":[]},"promptOverlay":"Follow the guide.","toolAffinity":[]}}]}})"));

  // Opened before the start so that no record of the task is missed; the comparison below expects
  // exactly one entry.
  ScopedLogCapture logs;
  BootTasks tasks;
  start_role_rules_catalog(tasks);
  ASSERT_TRUE(tasks.wait_all_for(30s));
  EXPECT_EQ(home.lines(),
            std::vector<std::string>{"corvane: role_rules catalog: initializing (CORVANE_ROLE_RULES enabled)"});
  std::vector<std::string> messages;
  for (const auto& entry : logs.entries()) messages.push_back(entry.message);
  // Two roles are live: "role_def_reviewer" from the pack and "role_usr_house" from the cached
  // customer rules. The version is the pack's alone.
  EXPECT_EQ(messages, std::vector<std::string>{"[role_rules] catalog live: 2 roles (pack 4.2), 2 indexed"});
  auto live = roles::live_role_catalog();
  ASSERT_NE(live, nullptr);
  // The stored text is that of the item's "overlay" object, not the "promptOverlay" inside its
  // "base", which reads "Follow the guide." The pack role has no entry.
  EXPECT_EQ(live->customer_overlays,
            (std::map<std::string, std::string, std::less<>>{{"role_usr_house", "Use our style guide."}}));
  // One output line per row, in query order: pack version 4.2, one signature, the pack role before
  // the customer role by `seq`, then the version the index was built for.
  EXPECT_EQ(corvane::testing::sqlite3_cli(roles_dir / "catalog.db",
                                 "SELECT version FROM pack_cache; SELECT count(*) FROM pack_signature; "
                                 "SELECT id FROM roles ORDER BY seq; SELECT pack_version FROM index_meta"),
            "4.2\n1\nrole_def_reviewer\nrole_usr_house\n4.2\n");
}

}  // namespace
}  // namespace corvane::serve::boot
