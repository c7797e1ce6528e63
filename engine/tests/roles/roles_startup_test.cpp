/*
 * Runs the start-up of the roles catalogue as a whole, against a fake release server, a temporary
 * roles directory and an embedder that counts its calls. A start fetches and verifies a pack,
 * falls back to the cached one if that fails, builds or reuses the stored catalogue, joins
 * customer rules and publishes the result in a process-wide cell. The tests then compare that
 * cell, the log lines and the tables in catalog.db. While the cell is filled, a start does
 * nothing, so a restart is imitated by resetting the cell and keeping the directory.
 */
#include "roles/catalog/roles_catalog.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.h"
#include "core/seams.h"
#include "published_config/config_cache.h"
#include "published_config/config_document.h"
#include "core/status_line.h"
#include "roles/catalog/catalog_store.h"
#include "roles/pack_fixtures.h"
#include "roles/catalog/pack_sync.h"
#include "support/deterministic_embedder.h"
#include "support/fake_release_server.h"
#include "support/minisign_signer.h"
#include "support/sqlite_cli.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"

namespace corvane::roles {
namespace {

using fixtures::pack_json;
using fixtures::PackSpec;
using testing::DeterministicEmbedder;
using testing::FakeReleaseServer;
using fixtures::signer;
using testing::MinisignSigner;
using testing::sqlite3_cli;
using testing::TempDir;

// Ends at the open parenthesis because the error text follows it in the log line.
const std::string kSyncFailed = "[role_rules] pack sync failed (";
const std::string kNoPack = "[role_rules] no verified pack available — roles inactive this boot";

// A roles directory of its own, a release service trusted with the test key, the
// deterministic embedder, and an empty cell before and after.
class RolesStartupTest : public ::testing::Test {
 public:
  RolesStartupTest() : roles_dir_("CORVANE_ROLES_DIR", (dir_ / "roles").string()) {
    // Filled in the body because it needs the origin of the running server.
    trust_.emplace(RolesPackTrust{signer().public_key(), signer().key_id(), server_.origin()});
  }

  std::filesystem::path roles_dir() const { return dir_ / "roles"; }

  // Publishes a signed pack and returns its bytes.
  std::string publish(const PackSpec& spec = {}) {
    // The same bytes are served, signed and hashed; serialising the pack separately for each use
    // could let them drift apart. The signature sits beside the pack under the same name plus
    // ".minisig".
    const std::string bytes = pack_json(spec);
    const std::string name = "roles-" + spec.version + ".json";
    const std::string url = server_.add_artifact(name, bytes);
    server_.add_artifact(name + ".minisig", signer().sign(bytes));
    // The registry answer names this pack alone, so a later call makes its own pack the latest
    // one.
    server_.set_answer(200, FakeReleaseServer::roles_registry({{url, FakeReleaseServer::checksum_of(bytes)}}));
    return bytes;
  }

  // The release service can no longer be reached.
  void go_offline() {
    trust_.reset();
    // The key and key id stay the same, so a pack cached with the test signer still verifies; just
    // the origin changes, to a port where no server is expected.
    trust_.emplace(RolesPackTrust{signer().public_key(), signer().key_id(), "http://127.0.0.1:1"});
  }

  // A failed ASSERT leaves this helper but not the calling test, so callers still check the live
  // catalogue before they read from it.
  void start_ok() {
    auto started = init_roles_catalog({});
    ASSERT_TRUE(started) << started.error().display();
  }

  // Reads the database through the sqlite3 command line rather than the store under test. Columns
  // come back joined by "|" and each row ends in a line feed, as the expected strings show.
  std::string sql(const std::string& statement) { return sqlite3_cli(roles_dir() / "catalog.db", statement); }

  // Also checks the target of each entry, so a line logged under another name fails the test that
  // collects it.
  static std::vector<std::string> messages(const ScopedLogCapture& logs) {
    std::vector<std::string> out;
    for (const auto& entry : logs.entries()) {
      EXPECT_EQ(entry.target, "corvane_engine::cli::role_rules");
      out.push_back(entry.message);
    }
    return out;
  }

  // The order of these members matters. They are built from top to bottom and destroyed in
  // reverse: the directory must exist before the variable that points into it, and the server
  // before the trust that carries its origin.
  TempDir dir_;
  ScopedEnv roles_dir_;
  FakeReleaseServer server_;
  std::optional<ScopedRolesPackTrust> trust_;
  DeterministicEmbedder embedder_;
  ScopedLiveRoleCatalogReset cell_;
};

TEST_F(RolesStartupTest, OfflineWithNothingCachedLeavesRolesInactive) {
  go_offline();
  ScopedLogCapture logs;
  start_ok();
  const auto lines = messages(logs);
  ASSERT_EQ(lines.size(), 2u);
  // The beginning and the end are checked separately because the transport's own message stands
  // between them and may differ by platform.
  EXPECT_TRUE(lines[0].starts_with(kSyncFailed + "roles-pack fetch failed: http://127.0.0.1:1/v1/roles/stable/latest: "))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(") — trying the cached last-good pack")) << lines[0];
  EXPECT_EQ(lines[1], kNoPack);
  EXPECT_EQ(live_role_catalog(), nullptr);
  // With no pack there is nothing to index, so the embedder must not be asked.
  EXPECT_EQ(embedder_.calls.load(), 0);
}

TEST_F(RolesStartupTest, AFreshPackGoesLiveAndIsStoredWithItsSignatureAndCatalog) {
  const std::string bytes = publish();
  ScopedLogCapture logs;
  start_ok();
  auto live = live_role_catalog();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->pack_version, "1.0.0");
  EXPECT_EQ(live->roles.size(), 2u);
  EXPECT_EQ(live->vectors.size(), 2u);
  // Ordinals count from zero in pack order, so the first role of the pack has 0.
  EXPECT_EQ(live->vectors.at("role_def_alpha").ordinal, 0u);
  ASSERT_EQ(logs.entries().size(), 1u);
  EXPECT_EQ(logs.entries()[0].level, LogLevel::Info);
  EXPECT_EQ(logs.entries()[0].message, "[role_rules] catalog live: 2 roles (pack 1.0.0), 2 indexed");

  EXPECT_EQ(sql("SELECT version, length(bytes) FROM pack_cache"), "1.0.0|" + std::to_string(bytes.size()) + "\n");
  auto cached = load_cached_pack(roles_dir());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->bytes, bytes);
  ASSERT_TRUE(cached->signature);
  // The stored signature is the whole minisign text with its comment line, in the form that
  // verification takes, so a later offline start can check it again.
  EXPECT_TRUE(cached->signature->starts_with("untrusted comment:"));
  EXPECT_EQ(sql("SELECT count(*) FROM roles; SELECT count(*) FROM role_vectors; SELECT pack_version, dim FROM index_meta"),
            "2\n2\n1.0.0|1024\n");

  // A second start-up in the same process publishes nothing and asks for nothing.
  ScopedLogCapture again;
  start_ok();
  // Compares pointers: the very same object must still be live, not an equal one built again.
  EXPECT_EQ(live_role_catalog(), live);
  EXPECT_TRUE(again.entries().empty());
  // One call covers both roles, so this counts builds, not roles.
  EXPECT_EQ(embedder_.calls.load(), 1);
}

TEST_F(RolesStartupTest, TheCachedPackServesWhenTheServiceIsDownEvenOutsideItsRange) {
  PackSpec spec;
  spec.version = "0.9";
  // The engine is 0.0.1, so a fetched pack with this minimum would be refused. From the cache it
  // is still served: the signature is checked there, but not the version range.
  spec.min_cli = "9.0.0";
  const std::string bytes = pack_json(spec);
  ASSERT_TRUE(store_cached_pack(roles_dir(), "0.9", bytes, signer().sign(bytes)));
  go_offline();
  ScopedLogCapture logs;
  start_ok();
  auto live = live_role_catalog();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->pack_version, "0.9");
  const auto lines = messages(logs);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(kSyncFailed));
  EXPECT_EQ(lines[1], "[role_rules] catalog live: 2 roles (pack 0.9), 2 indexed");
}

// The cache is not taken at its word: its bytes are checked against the stored signature at each
// start that falls back on them. A refused pack leaves roles inactive, but the start itself still
// succeeds.
TEST_F(RolesStartupTest, ACachedPackThatNoLongerVerifiesIsRefused) {
  // Has a key pair of its own, so what it signs is a well-formed signature that names another key.
  const MinisignSigner stranger;
  struct Case {
    std::string name;
    // Receives the fixture as a base-class reference, through which a test's lambda could not
    // reach protected members; the fixture's members are public.
    std::function<void(RolesStartupTest&, const std::string& bytes)> damage;
    std::string reason;
  };
  const Case cases[] = {
      {"bytes altered on disk",
       [](RolesStartupTest& t, const std::string&) {
         // The new id is as long as the old one and the JSON stays valid, so the signature is what
         // gives the change away. The casts are there because replace() works on text while the
         // column holds a blob.
         t.sql("UPDATE pack_cache SET bytes = CAST(replace(CAST(bytes AS TEXT), 'role_def_alpha', 'role_def_omega') "
               "AS BLOB)");
       },
       "roles-pack SIGNATURE verification failed: Ed25519 verify failed (prehashed)"},
      {"no signature row", [](RolesStartupTest& t, const std::string&) { t.sql("DELETE FROM pack_signature"); },
       "no stored signature"},
      {"signed by another key",
       [&](RolesStartupTest& t, const std::string& bytes) {
         ASSERT_TRUE(store_cached_pack(t.roles_dir(), "1.0.0", bytes, stranger.sign(bytes)));
       },
       "roles-pack SIGNATURE verification failed: signature key id does not match the baked key"},
  };
  for (const auto& c : cases) {
    ScopedLiveRoleCatalogReset reset;
    std::filesystem::remove_all(roles_dir());
    const std::string bytes = pack_json();
    // A good pack is stored first and then damaged, so each refusal comes from the damage alone.
    ASSERT_TRUE(store_cached_pack(roles_dir(), "1.0.0", bytes, signer().sign(bytes)));
    c.damage(*this, bytes);
    // Without this the server, which has no pack published, would decide what the sync reports; an
    // unreachable origin makes the failure certain.
    go_offline();
    ScopedLogCapture logs;
    start_ok();
    const auto lines = messages(logs);
    ASSERT_EQ(lines.size(), 3u) << c.name;
    EXPECT_TRUE(lines[0].starts_with(kSyncFailed)) << c.name;
    EXPECT_EQ(lines[1], "[role_rules] cached pack refused (" + c.reason + ")") << c.name;
    EXPECT_EQ(lines[2], kNoPack) << c.name;
    EXPECT_EQ(live_role_catalog(), nullptr) << c.name;
  }
}

TEST_F(RolesStartupTest, TheStoredCatalogIsReusedForTheSamePackAndRebuiltForANewOne) {
  publish();
  start_ok();
  ASSERT_EQ(embedder_.calls.load(), 1);
  {
    // Empties the cell but leaves the directory as it is, which is what a new process would find.
    ScopedLiveRoleCatalogReset restart;
    ScopedLogCapture logs;
    start_ok();
    EXPECT_EQ(embedder_.calls.load(), 1) << "the same pack version asks for no embedding";
    EXPECT_EQ(messages(logs), std::vector<std::string>{"[role_rules] catalog live: 2 roles (pack 1.0.0), 2 indexed"});
  }
  PackSpec next;
  next.version = "1.1.0";
  next.roles.push_back(fixtures::sample_role("role_def_gamma", "write the tests"));
  publish(next);
  ScopedLiveRoleCatalogReset restart;
  start_ok();
  // One call for the first build and one for the new version; the restart between them added none.
  EXPECT_EQ(embedder_.calls.load(), 2);
  EXPECT_EQ(live_role_catalog()->roles.size(), 3u);
  // The new pack replaces the old rows instead of joining them: three roles, and a single version
  // in both the cache and the index.
  EXPECT_EQ(sql("SELECT count(*) FROM roles; SELECT version FROM pack_cache; SELECT pack_version FROM index_meta"),
            "3\n1.1.0\n1.1.0\n");
}

// A validly signed pack of a lower version than the cached one (an older pack replayed by
// the origin) does not roll the catalogue back; an equal or higher one replaces it.
TEST_F(RolesStartupTest, AnOlderSignedPackDoesNotReplaceTheCachedNewerOne) {
  struct Case {
    std::string cached;
    std::string fetched;
    std::string live;
    std::optional<std::string> line;
  };
  // The 1.10.0 case shows that version parts are compared as numbers. As text, "1.9.0" would sort
  // after "1.10.0" and the older pack would win.
  const Case cases[] = {
      {"1.2.0", "1.1.9", "1.2.0",
       "[role_rules] fetched pack 1.1.9 is older than the cached pack 1.2.0 \xe2\x80\x94 keeping the cached pack"},
      {"1.10.0", "1.9.0", "1.10.0",
       "[role_rules] fetched pack 1.9.0 is older than the cached pack 1.10.0 \xe2\x80\x94 keeping the cached pack"},
      {"1.2.0", "1.2.0", "1.2.0", std::nullopt},
      {"1.2.0", "1.3.0", "1.3.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cached + " cached, " + c.fetched + " fetched");
    // Starts each case without the pack and catalogue that the previous one stored.
    std::filesystem::remove_all(roles_dir());
    PackSpec cached;
    cached.version = c.cached;
    const std::string cached_bytes = pack_json(cached);
    ASSERT_TRUE(store_cached_pack(roles_dir(), c.cached, cached_bytes, signer().sign(cached_bytes)));
    PackSpec fetched;
    fetched.version = c.fetched;
    publish(fetched);
    ScopedLiveRoleCatalogReset restart;
    ScopedLogCapture logs;
    start_ok();
    ASSERT_NE(live_role_catalog(), nullptr);
    EXPECT_EQ(live_role_catalog()->pack_version, c.live);
    // The cache row must agree with the live pack, or the next offline start would serve a
    // different version.
    EXPECT_EQ(sql("SELECT version FROM pack_cache"), c.live + "\n");
    const auto lines = messages(logs);
    ASSERT_FALSE(lines.empty());
    if (c.line) {
      EXPECT_EQ(lines.front(), *c.line);
    } else {
      EXPECT_TRUE(lines.front().starts_with("[role_rules] catalog live: ")) << lines.front();
    }
  }
}

// A failed embedding call keeps all the roles without vectors, so matching can still work from
// signals. An answer that is one vector short is treated differently: the role left without a
// vector is dropped, leaving one role and one vector.
TEST_F(RolesStartupTest, WhatTheEmbedderAnswersDecidesTheIndex) {
  struct Case {
    std::string name;
    std::function<void(DeterministicEmbedder&)> arrange;
    std::size_t roles, vectors;
    std::string warning;  // the start of the one warning; empty: none
  };
  const Case cases[] = {
      {"down", [](DeterministicEmbedder& e) { e.failing = true; }, 2, 0,
       "[role_rules] embed build failed (AI error: embedder offline) — signal-only index"},
      {"fewer vectors", [](DeterministicEmbedder& e) { e.withheld = 1; }, 1, 1, ""},
  };
  for (const auto& c : cases) {
    // Needed because the pack version stays 1.0.0: a catalogue stored by the previous case would
    // be reused and the embedder not asked.
    std::filesystem::remove_all(roles_dir());
    ScopedLiveRoleCatalogReset reset;
    // Takes over from the fixture's embedder for this case, so its settings do not reach the next
    // one.
    DeterministicEmbedder embedder;
    c.arrange(embedder);
    publish();
    ScopedLogCapture logs;
    start_ok();
    auto live = live_role_catalog();
    ASSERT_NE(live, nullptr) << c.name;
    EXPECT_EQ(live->roles.size(), c.roles) << c.name;
    EXPECT_EQ(live->vectors.size(), c.vectors) << c.name;
    auto lines = messages(logs);
    if (!c.warning.empty()) {
      ASSERT_EQ(lines.size(), 2u) << c.name;
      EXPECT_EQ(lines[0], c.warning);
    }
    EXPECT_EQ(lines.back(), fmt::format("[role_rules] catalog live: {} roles (pack 1.0.0), {} indexed", c.roles,
                                        c.vectors));
  }
}

// Unlike an embedder that is down, one that answers with vectors of the wrong length is an error
// that start-up returns: 768 values where the index expects 1024.
TEST_F(RolesStartupTest, VectorsOfAnotherLengthFailTheStartUpAndPublishNothing) {
  embedder_.answer_dim = 768;
  publish();
  auto started = init_roles_catalog({});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "Validation error: role 'role_def_alpha' vector is 768-dim, expected 1024");
  EXPECT_EQ(live_role_catalog(), nullptr);
  // The table is there but empty, so the failed build left no partial catalogue for a later start
  // to reuse.
  EXPECT_EQ(sql("SELECT count(*) FROM roles"), "0\n");
}

TEST_F(RolesStartupTest, AReadOnlyRolesDirectoryStillGoesLive) {
  // The directory must be made while its parent can be written to and before it is locked; a
  // missing one would test a different failure.
  std::filesystem::create_directories(roles_dir());
  testing::ScopedUnwritableDir read_only(roles_dir());
  // Permissions do not bind some users, such as root, and then the test would prove nothing.
  if (!read_only.ok()) GTEST_SKIP() << "cannot make a directory read-only here";
  publish();
  ScopedLogCapture logs;
  start_ok();
  ASSERT_NE(live_role_catalog(), nullptr);
  const auto lines = messages(logs);
  ASSERT_EQ(lines.size(), 2u);
  // Failing to store costs a rebuild at the next start, not the catalogue of this one, so the
  // warning comes before the usual live line.
  EXPECT_TRUE(lines[0].starts_with("[role_rules] persist failed (will rebuild next start): ")) << lines[0];
  EXPECT_EQ(lines[1], "[role_rules] catalog live: 2 roles (pack 1.0.0), 2 indexed");
}

// Caches a published configuration whose role rules hold `items` (none: no role rules).
void cache_role_rules(std::optional<json::Value> items) {
  json::Value document = {{"configId", "c"}};
  if (items) document["roleRules"] = {{"items", *items}};
  // The document goes through the real reader before it is cached, so a mistake in it fails here
  // and not later as a missing role.
  auto config = published_config::read_resolved_config(document.dump());
  ASSERT_TRUE(config) << config.error().display();
  published_config::write_config_cache("c", 1, "", *config);
}

// Writes the overlay key only when a text is given, so a plain binding carries no overlay at all.
json::Value binding(const RoleRuleSet& base, std::optional<std::string> overlay = std::nullopt) {
  json::Value item = {{"base", json::Value::parse(canonical_role_json(base))}, {"enabled", true}};
  if (overlay) item["overlay"] = {{"promptOverlay", *overlay}};
  return item;
}

TEST_F(RolesStartupTest, CustomerRulesJoinTheCatalogAndOverlaysFollowTheCurrentConfiguration) {
  ScopedEnv home("CORVANE_HOME", (dir_ / "home").string());
  std::filesystem::create_directories(dir_ / "home");
  publish();
  const RoleRuleSet house = fixtures::sample_role("role_usr_house", "house style");
  cache_role_rules(json::Value::array({binding(house, "Use our style guide.")}));
  start_ok();
  auto built = live_role_catalog();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->roles.size(), 3u);
  EXPECT_EQ(built->vectors.size(), 3u);
  // The pack's two roles take ordinals 0 and 1.
  EXPECT_EQ(built->vectors.at("role_usr_house").ordinal, 2u) << "bases come after the pack's roles";
  EXPECT_EQ(built->customer_overlays.at("role_usr_house"), "Use our style guide.");

  // The same pack: the stored catalog serves. A new base joins without a vector; a base that
  // changes a stored role does not replace it; the overlay of a removed binding is gone.
  RoleRuleSet changed = fixtures::sample_role("role_def_alpha");
  changed.description = "Changed.";
  const RoleRuleSet late = fixtures::sample_role("role_usr_late", "late");
  // This list replaces the earlier one and leaves out role_usr_house, which amounts to removing
  // that binding.
  cache_role_rules(json::Value::array({binding(changed), binding(late, "Late overlay.")}));
  ScopedLiveRoleCatalogReset restart;
  ScopedLogCapture logs;
  start_ok();
  auto reused = live_role_catalog();
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(embedder_.calls.load(), 1);
  // Three roles come from the stored catalogue with their vectors, and role_usr_late joins without
  // one: four roles, three indexed.
  EXPECT_EQ(messages(logs), std::vector<std::string>{"[role_rules] catalog live: 4 roles (pack 1.0.0), 3 indexed"});
  // The stored text wins over the changed base, because a reused catalogue is not rebuilt for a
  // changed rule while the pack version stays the same.
  EXPECT_EQ(reused->roles.at("role_def_alpha").description, "Does one thing.");
  // The role outlives its binding, since it is part of the stored catalogue; its overlay does not,
  // because overlays are taken from the current configuration at each start.
  EXPECT_TRUE(reused->roles.contains("role_usr_house"));
  EXPECT_FALSE(reused->vectors.contains("role_usr_late"));
  EXPECT_EQ(reused->customer_overlays,
            (std::map<std::string, std::string, std::less<>>{{"role_usr_late", "Late overlay."}}));
}

}  // namespace
}  // namespace corvane::roles
