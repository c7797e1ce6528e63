/*
 * Checks how boot turns a published configuration into engine state. A run of `run_config_artery`
 * asks a fake product API for the configuration and ends in one of three ways: a configuration to
 * serve, a refusal to take turns, or neither, which means the defaults. A served configuration
 * also installs flags, storage paths, selections and the media endpoint in process-wide places,
 * and a freshly resolved one pulls its secrets. A test prepares the API's answer, runs the step,
 * then compares the outcome, the requests made, the status lines and the installed state. A
 * configuration cached by an earlier run serves as the fallback.
 */
#include "serve/boot/config_phase.h"

#include <gtest/gtest.h>

#include "config/data_dirs.h"
#include "core/status_line.h"
#include "link/status_hub.h"
#include "loops/loop_manager.h"
#include "published_config/config_cache.h"
#include "published_config/current_config.h"
#include "published_config/media_endpoint.h"
#include "roles/retrieval/role_selection.h"
#include "secrets/env_vault.h"
#include "serve/artery/artery_home.h"
#include "support/fake_config_api.h"
#include "support/fake_product_api.h"

namespace corvane::serve::boot {
namespace {

using corvane::testing::ConfigReplyMode;
using corvane::testing::FakeConfigState;
using published_config::EngineFeatureFlags;
using testing::ArteryHome;
using testing::config_from;

// Users see this text as it stands, so the refusal test also pins its length of 100 bytes.
constexpr std::string_view kRefusal =
    "No configuration published, please create and publish a configuration to start accessing the engine.";

// An engine signed in with an account key, in a home of its own, pointed at a fake product
// API that publishes `document` for "cfg-1" and holds one secret for it.
class Artery : public ::testing::Test {
 protected:
  // The configuration API is attached and filled before the server starts, and the engine settings
  // are taken only afterwards, because they describe the running server. That is also why
  // `settings` is optional.
  void SetUp() override {
    config_api.install(api);
    publish(R"({"configId": "cfg-1", "version": "3"})");
    // Secrets are kept per configuration id, so only a pull for "cfg-1" finds this one.
    config_api.update([](FakeConfigState& state) { state.secrets["cfg-1"] = json::Value{{"OPENAI_KEY", "sk-pulled"}}; });
    api.start();
    settings.emplace(api.engine_settings());
  }

  // The assertion leaves only this helper. After a document that does not parse, the test goes on
  // with the one published before. The status is not touched either, so an error set through
  // `answer` stays in force.
  void publish(std::string_view document) {
    auto parsed = json::parse(document);
    ASSERT_TRUE(parsed);
    config_api.update([&](FakeConfigState& state) { state.document = *parsed; });
  }
  void answer(int status, std::string body) {
    config_api.update([&](FakeConfigState& state) {
      state.status = status;
      state.error_body = std::move(body);
    });
  }
  // The artery against the API, never against a fresh cache entry of an earlier run.
  ArteryOutcome run_fresh() {
    // Removing a file that is not there is no error, so this also works for the first run of a
    // test.
    std::filesystem::remove(published_config::config_cache_path());
    return run_config_artery("cfg-1");
  }
  // Counts from the start of the test, not from the last run, so two runs that each pull secrets
  // give 2.
  std::size_t secrets_requests() const { return api.requests_to("/v1/configs/cfg-1/secrets").size(); }

  // Members are destroyed in reverse order: the settings go before the server they point to, and
  // the home with its cleared variables goes last.
  ArteryHome home;
  ScopedEnv key{"CORVANE_KEY", "ck-test-account-key"};
  ScopedEnv config_api_variable{"CORVANE_CONFIG_API", std::nullopt};
  corvane::testing::FakeProductApi api;
  corvane::testing::FakeConfigApi config_api;
  std::optional<corvane::testing::ScopedEngineSettings> settings;
};

TEST_F(Artery, OnlyExactlyZeroSwitchesTheArteryOff) {
  {
    ScopedEnv apply("CORVANE_CONFIG_APPLY", "0");
    // An empty outcome holds neither a refusal nor a configuration, so turns are allowed and the
    // defaults apply.
    EXPECT_EQ(run_config_artery("cfg-1"), ArteryOutcome{});
  }
  EXPECT_EQ(home.lines(), std::vector<std::string>{"corvane: config apply OFF (CORVANE_CONFIG_APPLY=0) — serving defaults"});
  EXPECT_TRUE(api.requests().empty());
  // Checked before the loop below, because its runs resolve a configuration and so install the
  // flags.
  EXPECT_FALSE(published_config::engine_feature_flags());

  // None of these counts as "0": the value is neither trimmed nor read as a number or a boolean,
  // and each run still applies the configuration.
  for (const char* value : {"00", "false", " 0", "0 "}) {
    ScopedEnv apply("CORVANE_CONFIG_APPLY", value);
    auto outcome = run_fresh();
    ASSERT_TRUE(outcome.config) << value;
    EXPECT_EQ(outcome.config->config_id, "cfg-1");
  }
}

TEST_F(Artery, AResolvedConfigurationIsServedWithItsSecrets) {
  // The plain and the sealed form of the reply have to lead to the same result, so both go through
  // the same checks.
  for (auto mode : {ConfigReplyMode::Plain, ConfigReplyMode::Sealed}) {
    config_api.update([&](FakeConfigState& state) { state.mode = mode; });
    auto outcome = run_fresh();
    EXPECT_FALSE(outcome.refusal);
    ASSERT_TRUE(outcome.config);
    EXPECT_EQ(outcome.config->version, "3");
  }
  // One pull for each of the two runs. A run that took its configuration from the cache would
  // leave the count short.
  EXPECT_EQ(secrets_requests(), 2u);
  EXPECT_EQ(secrets::get_env_vault_secret("cfg-1", "OPENAI_KEY"), "sk-pulled");
  // The published document names no models, so the four roles are reported as absent, once per
  // run.
  EXPECT_EQ(home.lines_starting("corvane: config resolved — roles="
                                "chat=(absent) coding=(absent) planner=(absent) executor=(absent)")
                .size(),
            2u);
  EXPECT_TRUE(published_config::engine_feature_flags());
}

TEST_F(Artery, ABlankConfigIdPullsNoSecrets) {
  // The configuration is still served under its blank id. Only the secrets pull is skipped, since
  // the id would become a blank part of the request path.
  publish(R"({"configId": "   ", "version": "3"})");
  auto outcome = run_config_artery("cfg-1");
  ASSERT_TRUE(outcome.config);
  EXPECT_TRUE(api.requests_to("/v1/configs/   /secrets").empty());
  // Counting all requests also catches a secrets pull under some other spelling of the id.
  EXPECT_EQ(api.requests().size(), 1u) << "the configuration only";
  EXPECT_EQ(home.lines_starting("corvane: config resolved — roles=").size(), 1u);
}

TEST_F(Artery, NoPublishedConfigurationRefusesTurnsAndInstallsNothing) {
  answer(404, R"({"error": "no_published_config"})");
  // A value is put in place beforehand so that the check below can tell "left alone" from
  // "cleared".
  config::install_published_storage_paths(std::map<std::string, std::string>{{"models", "/kept/models"}});
  ScopedEnv media("CORVANE_MEDIA_ENDPOINT", std::nullopt);

  auto outcome = run_config_artery("cfg-1");

  // The refusal comes first and the configuration stays empty, so a caller cannot mistake this
  // outcome for serving the defaults.
  EXPECT_EQ(outcome, (ArteryOutcome{std::string(kRefusal), std::nullopt}));
  EXPECT_EQ(outcome.refusal->size(), 100u);
  EXPECT_EQ(home.lines(), std::vector<std::string>{
                              "corvane: NO PUBLISHED CONFIG — refusing to serve turns until a configuration is "
                              "published (Console → publish). Explicit dev bypass: CORVANE_CONFIG_APPLY=0"});
  // The hub keeps the last status, so it can be read here although nobody was listening when it
  // was sent.
  auto status = link::engine_status_hub().last();
  ASSERT_TRUE(status);
  auto document = json::parse(*status);
  ASSERT_TRUE(document);
  EXPECT_EQ(*document, link::no_published_config_status());
  // Comparing with the builder alone would still pass if its field names or text changed, so the
  // gate and the message are pinned separately.
  EXPECT_EQ((*document)["gate"], "no_published_config");
  EXPECT_EQ((*document)["message"], kRefusal);
  EXPECT_EQ(secrets_requests(), 0u);
  EXPECT_EQ(config::lookup_published_storage_path("models"), "/kept/models");
  // A refusal must leave the flags unset: they keep their first write, and a later published
  // configuration could not correct them.
  EXPECT_FALSE(published_config::engine_feature_flags());
  EXPECT_FALSE(published_config::installed_media_endpoint());
}

TEST_F(Artery, AFailedResolutionFallsBackToTheCacheOrTheDefaults) {
  // The same server error is met twice, first with an empty cache and then with an entry, so only
  // the cache decides between the two outcomes.
  answer(503, "down");
  auto defaults = run_config_artery("cfg-1");
  EXPECT_EQ(defaults, ArteryOutcome{});
  EXPECT_FALSE(published_config::engine_feature_flags()) << "nothing is installed for the defaults";

  // The entry belongs to "cfg-0" while "cfg-1" is asked for. The fallback takes the last good
  // configuration whatever its id.
  home.cache(config_from(R"({"configId": "cfg-0", "version": "1", "completeHeadless": true})"));
  auto cached = run_config_artery("cfg-1");
  ASSERT_TRUE(cached.config);
  EXPECT_FALSE(cached.refusal);
  EXPECT_EQ(cached.config->config_id, "cfg-0");
  // This holds only because the first run installed no flags; had it written the defaults, the
  // cached value would have been dropped.
  EXPECT_TRUE(published_config::engine_feature_flags()->headless);

  EXPECT_EQ(home.lines(), (std::vector<std::string>{
                              "corvane: config resolve failed (config API returned HTTP 503: down) — serving "
                              "built-in defaults",
                              "corvane: config resolve failed (config API returned HTTP 503: down) — serving "
                              "last-good cached config",
                          }));
  // Falling back pulls no secrets, neither for the id asked for nor for the cached one.
  EXPECT_EQ(secrets_requests(), 0u);
  EXPECT_TRUE(api.requests_to("/v1/configs/cfg-0/secrets").empty());
}

TEST_F(Artery, RoleNoticesArePrintedOnOneLine) {
  // The reviewer is written first but the planner's notice is printed first, so the order does not
  // follow the document. Both share one line, joined by a semicolon.
  publish(R"({"configId": "cfg-1", "models": {"roles": {"reviewer": "ghost-b", "planner": "ghost-a"}}})");
  ASSERT_TRUE(run_fresh().config);
  EXPECT_EQ(home.lines_starting("corvane: config role notices: "),
            std::vector<std::string>{
                "corvane: config role notices: model config: 'ghost-a' (role planner) is not in the published models "
                "or the catalog — using the embedded model; model config: 'ghost-b' (role reviewer) is not in the "
                "published models or the catalog — using the embedded model"});
}

TEST_F(Artery, StoragePathsInstallOnlyWhenEveryPathIsText) {
  // One value that is not text discards the whole set: with "home" at 5, the valid "models" path
  // is not installed either. The printed paths are ordered by name, so "cache" stands before
  // "models".
  const struct {
    const char* paths;
    std::optional<std::string> models;
    std::vector<std::string> lines;
  } rows[] = {
      {R"({"models": "/data/models", "home": 5})", std::nullopt, {}},
      {R"({})", std::nullopt, {}},
      {R"(null)", std::nullopt, {}},
      {R"(["/data/models"])", std::nullopt, {}},
      {R"({"models": "/data/models"})", "/data/models", {"corvane: storage paths (published): models→/data/models"}},
      {R"({"models": "/m", "cache": "/c"})", "/m", {"corvane: storage paths (published): cache→/c, models→/m"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.paths);
    // No row expects "/before" to survive. A resolved configuration replaces the earlier paths
    // even when its own are missing or unusable, whereas a refusal keeps them.
    config::install_published_storage_paths(std::map<std::string, std::string>{{"models", "/before"}});
    // The doubled braces are literal braces for the formatter; the single pair takes the row's raw
    // JSON, which lets a row supply null or an array.
    publish(fmt::format(R"({{"configId": "cfg-1", "paths": {}}})", row.paths));
    // The fixture's capture spans the whole test, so a row gets its own to see only its own lines.
    ScopedStatusCapture capture;
    ASSERT_TRUE(run_fresh().config);
    EXPECT_EQ(config::lookup_published_storage_path("models"), row.models);
    std::vector<std::string> storage;
    for (auto& line : capture.lines()) {
      if (line.starts_with("corvane: storage paths")) storage.push_back(line);
    }
    EXPECT_EQ(storage, row.lines);
  }
}

TEST_F(Artery, SelectionsAreInstalledAndAnEmptyListLiftsTheRestriction) {
  // A selection may be plain text or an object with an "id": "r1" and {"id": "r2"} together make
  // the 2 selected roles of the status line.
  publish(R"({"configId": "cfg-1", "selections": {"roles": ["r1", {"id": "r2"}], "loops": ["l1"]}})");
  ASSERT_TRUE(run_config_artery("cfg-1").config);
  EXPECT_TRUE(roles::is_role_selected("r2"));
  EXPECT_FALSE(roles::is_role_selected("r3"));
  EXPECT_TRUE(loops::is_loop_selected("l1"));
  EXPECT_FALSE(loops::is_loop_selected("l2"));
  EXPECT_EQ(home.lines_starting("corvane: selections"),
            (std::vector<std::string>{"corvane: selections — role rule space restricted to 2 selected role(s)",
                                      "corvane: selections — servable loops restricted to 1 selected def(s)"}));

  // This document has selections but lists no roles or loops. That counts as no restriction, so
  // "r3" and "l2", refused a moment ago, are now allowed.
  publish(R"({"configId": "cfg-1", "selections": {"skills": ["s1"]}})");
  ASSERT_TRUE(run_fresh().config);
  // Null stands for "unrestricted"; an empty selection object would instead suggest that nothing
  // is selected.
  EXPECT_EQ(roles::role_selection(), nullptr);
  EXPECT_TRUE(roles::is_role_selected("r3"));
  EXPECT_TRUE(loops::is_loop_selected("l2"));
  // The two lines are those of the first run, as the capture keeps everything since the test
  // began.
  EXPECT_EQ(home.lines_starting("corvane: selections").size(), 2u) << "no line for an empty list";
}

TEST_F(Artery, TheMediaEndpointGoesIntoTheSettingNeverIntoTheEnvironment) {
  const char* kLine = "corvane: media provider = config endpoint (image/audio/video generation enabled)";
  // The variable and the published endpoint are weighed together. An empty variable counts as
  // unset, so the endpoint is used. A variable of one blank counts as set, so the endpoint is not
  // installed, yet it yields no address either, and the read gives nothing.
  const struct {
    const char* name;
    std::optional<std::string> variable;
    const char* endpoint;
    std::optional<std::string> read;
    bool line;
  } rows[] = {
      {"unset variable, blanks around", std::nullopt, R"("  https://media.test/gen  ")", "https://media.test/gen", true},
      {"empty variable", "", R"("https://media.test/gen")", "https://media.test/gen", true},
      {"the operator's variable wins", "https://mine.test", R"("https://media.test/gen")", "https://mine.test", false},
      {"only blanks", std::nullopt, R"("   ")", std::nullopt, false},
      {"not text", std::nullopt, R"(42)", std::nullopt, false},
      {"a blank variable is left alone", " ", R"("https://media.test/gen")", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The setting is process-wide, so the value of the previous row is cleared first; otherwise
    // "only blanks" could read the address left by an earlier row.
    published_config::install_media_endpoint(std::nullopt);
    ScopedEnv variable("CORVANE_MEDIA_ENDPOINT", row.variable);
    // The endpoint is inserted as raw JSON, quotes included, so that a row can also publish the
    // number 42.
    publish(fmt::format(R"({{"configId": "cfg-1", "media": {{"endpoint": {}}}}})", row.endpoint));
    ScopedStatusCapture capture;
    ASSERT_TRUE(run_fresh().config);
    // This reads the effective value, in which the operator's variable takes precedence over the
    // installed setting.
    EXPECT_EQ(published_config::media_endpoint(), row.read);
    EXPECT_EQ(env_get("CORVANE_MEDIA_ENDPOINT"), row.variable) << "the environment is never written";
    auto lines = capture.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kLine), row.line ? 1 : 0);
  }
}

// Works on the computing function alone, with no server and nothing installed, so the rows cannot
// influence each other through the first-write rule.
TEST(ArteryFlags, ComputedFromTheConfigurationAndTheEmbeddedSwitch) {
  // Flags are compared by position. Switching embedded models off turns the first on and the next
  // three off, whatever the configuration says: "1" with "completeHeadless" false still gives true
  // first. Only "true" and "1" do this, not "TRUE" or " 1". The last flag needs one active rule: a
  // rule without "enabled" or "disabled" is active, and one without a "publicId" is ignored.
  const struct {
    const char* name;
    std::optional<std::string> no_embedded;
    const char* config;
    EngineFeatureFlags flags;
  } rows[] = {
      {"defaults", std::nullopt, R"({})", {false, true, true, false, false}},
      {"no-embedded true", "true", R"({"memoryEnabled": true, "embeddedResearch": true})", {true, false, false, false, false}},
      {"no-embedded 1", "1", R"({"completeHeadless": false})", {true, false, false, false, false}},
      {"TRUE is not no-embedded", "TRUE", R"({"memoryEnabled": true})", {false, true, true, false, false}},
      {"blanks are not no-embedded", " 1", R"({"embeddedResearch": true})", {false, true, true, true, false}},
      {"all rules disabled", std::nullopt,
       R"({"hitl": {"rules": [{"publicId": "a", "target": {"kind": "agent"}, "enabled": false},
                              {"publicId": "b", "target": {"kind": "agent"}, "disabled": true}]}})",
       {false, true, true, false, false}},
      {"one rule without a flag", std::nullopt,
       R"({"hitl": {"rules": [{"publicId": "a", "target": {"kind": "agent"}, "enabled": false},
                              {"publicId": "c", "target": {"kind": "agent"}}]}})",
       {false, true, true, false, true}},
      {"rules as an array", std::nullopt, R"({"hitl": [{"publicId": "c", "target": {"kind": "agent"}, "disabled": false}]})",
       {false, true, true, false, true}},
      {"a rule that does not parse", std::nullopt, R"({"hitl": [{"target": {"kind": "agent"}}]})",
       {false, true, true, false, false}},
  };
  for (const auto& row : rows) {
    ScopedEnv no_embedded("CORVANE_NO_EMBEDDED", row.no_embedded);
    EXPECT_EQ(artery_feature_flags(config_from(row.config)), row.flags) << row.name;
  }
}

TEST_F(Artery, TheFirstFlagsWriteWins) {
  publish(R"({"configId": "cfg-1", "completeHeadless": true})");
  ASSERT_TRUE(run_config_artery("cfg-1").config);
  publish(R"({"configId": "cfg-1", "completeHeadless": false, "memoryEnabled": false})");
  // The second configuration is served as usual; only its flags are dropped. Computed afresh, the
  // first would be false, yet it stays true.
  ASSERT_TRUE(run_fresh().config);
  EXPECT_EQ(published_config::engine_feature_flags(), (EngineFeatureFlags{true, true, true, false, false}));
}

// The configuration resolved at boot reaches the later steps even when `config-cache.json`
// cannot be written (a read-only or full home): they take it from the outcome, never by
// reading the file back, and the failed write is warned about.
TEST_F(Artery, TheLatestConfigurationIsHandedOnEvenWhenTheCacheIsNotWritten) {
  const auto cache = published_config::config_cache_path();
  std::filesystem::remove(cache);
  // A directory with something in it cannot be overwritten or replaced by a file, which makes the
  // write fail without changing any permissions.
  std::filesystem::create_directories(cache / "in-the-way");
  ScopedLogCapture log;
  auto outcome = run_config_artery("cfg-1");
  ASSERT_TRUE(outcome.config);
  // Comparing addresses shows that the outcome hands out its own configuration and not one read
  // again. The pointer is therefore valid only while the outcome lives.
  ASSERT_EQ(outcome.latest(), &*outcome.config);
  EXPECT_EQ(outcome.latest()->version, "3");
  EXPECT_FALSE(published_config::load_cached_config()) << "the cache holds nothing to read back";
  // Run-time readers take the served configuration from the process, not from the file.
  auto current = published_config::current_published_config();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(*current, *outcome.config);
  std::vector<std::string> warnings;
  // Other levels are skipped, so ordinary log records do not disturb the count of one warning.
  for (const auto& entry : log.entries()) {
    if (entry.level == LogLevel::Warn) warnings.push_back(entry.message);
  }
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  // Only the start is compared, because the reason after the colon comes from the failed write.
  EXPECT_TRUE(warnings[0].starts_with("config cache " + cache.string() + " was not written: ")) << warnings[0];
  // The obstacle has to go first, or the next entry could not be stored at the same path.
  std::filesystem::remove_all(cache);

  // Nothing served: the cache of an earlier start is what the following steps read.
  home.cache(config_from(R"({"configId": "cfg-0", "version": "1"})"));
  {
    ScopedEnv apply("CORVANE_CONFIG_APPLY", "0");
    auto off = run_config_artery("cfg-1");
    // With the step switched off nothing is served, but `latest()` still offers the cached
    // configuration to the later boot steps.
    EXPECT_FALSE(off.config);
    ASSERT_NE(off.latest(), nullptr);
    EXPECT_EQ(off.latest()->config_id, "cfg-0");
    ASSERT_NE(published_config::current_published_config(), nullptr);
    // The process held "cfg-1" from the run above. After a run that serves nothing, its readers
    // follow the cache and see "cfg-0".
    EXPECT_EQ(published_config::current_published_config()->config_id, "cfg-0");
  }
  answer(404, R"({"error": "no_published_config"})");
  // Even a refusal gives later steps a configuration to read: `latest()` returns the cached
  // "cfg-0", so code that must not serve turns has to look at `refusal` and not at this pointer.
  auto refused = run_config_artery("cfg-1");
  EXPECT_TRUE(refused.refusal);
  ASSERT_NE(refused.latest(), nullptr) << "an entry for another configuration is left in place";
  EXPECT_EQ(refused.latest()->config_id, "cfg-0");
}

}  // namespace
}  // namespace corvane::serve::boot
