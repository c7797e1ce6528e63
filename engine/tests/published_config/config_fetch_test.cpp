/*
 * Runs fetching, resolving, secret pulling and catalog download against local fake servers and
 * checks both the results and the requests that were sent. The ConfigFetch fixture signs in with
 * an account key and points the engine at a fake API publishing cfg-1 at version 3. Tests change
 * the fake's state, call the engine, then count requests, because whether the network was asked is
 * often the point. Resolver tests seed the cache file with version "old", so the version returned
 * tells which source won. Plain tests cover URL building, environment settings and catalog
 * addresses.
 */
#include <httplib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "published_config/catalog_origins.h"
#include "published_config/config_cache.h"
#include "published_config/config_fetch.h"
#include "published_config/config_resolve.h"
#include "account/api_endpoint.h"
#include "secrets/env_vault.h"
#include "published_config/secrets_pull.h"
#include "secrets/session_scope.h"
#include "core/seams.h"
#include "core/trace_line.h"
#include "support/fake_config_api.h"
#include "support/fake_product_api.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace corvane::published_config {
namespace {

using testing::ConfigReplyMode;
using testing::FakeConfigState;
using Kind = ConfigFetchError::Kind;

// Version "3" marks a document that came from the API, as opposed to the "old" used for cached
// copies.
json::Value document(std::string_view id = "cfg-1") { return json::Value{{"configId", id}, {"version", "3"}}; }

// Reads the clock through wall_now and drops fractions, giving the whole seconds in which
// fetched_at is stored.
std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
}

// An engine signed in with an account key, pointed at a fake API that publishes `cfg-1`.
class ConfigFetch : public ::testing::Test {
 protected:
  // The routes and the document are in place before the API starts, and the engine settings are
  // taken from it once it is running.
  void SetUp() override {
    config_api.install(api);
    config_api.update([](FakeConfigState& state) { state.document = document(); });
    api.start();
    settings.emplace(api.engine_settings());
  }

  // Swaps the two environment variables for one table row. The settings are dropped before the
  // variables change and built again afterwards, so they are never carried over from the previous
  // row's environment. A nullopt means the variable is unset.
  void use(std::optional<std::string> env, std::optional<std::string> seal) {
    settings.reset();
    production.emplace("CORVANE_ENV", std::move(env));
    sealing.emplace("CORVANE_SEAL_CONFIG", std::move(seal));
    settings.emplace(api.engine_settings());
  }

  ScopedEnv key{"CORVANE_KEY", "ck-test-account-key"};
  // Held unset, so a value in the surrounding environment has no influence on the tests.
  ScopedEnv config_api_variable{"CORVANE_CONFIG_API", std::nullopt};
  std::optional<ScopedEnv> production;
  std::optional<ScopedEnv> sealing;
  testing::FakeProductApi api;
  testing::FakeConfigApi config_api;
  // Declared last and therefore destroyed first, while the API it was made from still exists.
  std::optional<testing::ScopedEngineSettings> settings;
};

TEST_F(ConfigFetch, SealedAndPlainAnswersInAndOutOfProduction) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> seal;
    ConfigReplyMode mode;
    bool accepted;
    bool request_sealed;
  };
  // Outside production, "0" and "false" turn sealing off, but " false" with its leading space does
  // not. A plain answer is accepted there even to a sealed request. In production the variable has
  // no effect: with "0" the request is still sealed, and a plain answer or one from a foreign
  // sender is a Decode error.
  const Case cases[] = {
      {"plain, sealing off", std::nullopt, "0", ConfigReplyMode::Plain, true, false},
      {"sealed, development", std::nullopt, std::nullopt, ConfigReplyMode::Sealed, true, true},
      {"plain answer to a sealed request, development", std::nullopt, "false", ConfigReplyMode::Plain, true, false},
      {"plain answer, sealing left on", std::nullopt, " false", ConfigReplyMode::Plain, true, true},
      {"sealed, production", "production", "0", ConfigReplyMode::Sealed, true, true},
      {"plain answer, production", "production", std::nullopt, ConfigReplyMode::Plain, false, true},
      {"foreign sender, production", "production", std::nullopt, ConfigReplyMode::ForeignSender, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use(c.env, c.seal);
    config_api.update([&](FakeConfigState& state) { state.mode = c.mode; });
    // Requests pile up across rows, so the count of one below needs a clean start.
    api.clear_requests();
    auto fetched = fetch_published_config(std::nullopt, std::nullopt, std::nullopt);
    if (c.accepted) {
      ASSERT_TRUE(fetched) << fetched.error().display();
      EXPECT_EQ(fetched->first.config_id, "cfg-1");
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error().kind(), Kind::Decode);
    }
    auto sent = api.requests_to("/v1/config");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-Corvane-Key"), "ck-test-account-key");
    // The two sealing headers go together: both are sent for a sealed request and neither for a
    // plain one.
    EXPECT_EQ(sent[0].header("X-Corvane-Seal").has_value(), c.request_sealed);
    EXPECT_EQ(sent[0].header("X-Corvane-Seal-Pub").has_value(), c.request_sealed);
  }
}

TEST_F(ConfigFetch, StatusesMapToTheirErrors) {
  struct Case {
    int status;
    std::string body;
    Kind kind;
    std::string display;
  };
  // A 404 has two meanings, told apart by its body: the no_published_config code has a kind of its
  // own, anything else is a plain Http error. Bodies are quoted up to 300 characters, so 1000
  // become 300. A 401 ignores its body and tells the user to sign in again. A 200 with an empty
  // body is a Decode error.
  const Case cases[] = {
      {404, R"({"error":{"code":"no_published_config"}})", Kind::NoPublishedConfig,
       "No configuration published, please create and publish a configuration to start accessing the engine."},
      {404, "missing", Kind::Http, "config API returned HTTP 404: missing"},
      {500, std::string(1000, 'x'), Kind::Http, "config API returned HTTP 500: " + std::string(300, 'x')},
      {401, "not json", Kind::Http,
       "session signed out — you may have signed in on another machine. Run `corvane login` to continue here"},
      {200, "", Kind::Decode, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    config_api.update([&](FakeConfigState& state) {
      state.status = c.status;
      state.error_body = c.body;
    });
    auto fetched = fetch_published_config("cfg-1", std::nullopt, std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), c.kind);
    // An empty display marks a row whose message is left unchecked; only the kind counts there.
    if (!c.display.empty()) {
      EXPECT_EQ(fetched.error().display(), c.display);
    }
  }
}

TEST_F(ConfigFetch, EntityTagAndNotModified) {
  config_api.update([](FakeConfigState& state) { state.etag = "\"v7\""; });
  auto fetched = fetch_published_config(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->second, "\"v7\"");
  // Handing back the tag from the first answer makes the request conditional. "Unchanged" arrives
  // as an error kind, since there is no document to return, so callers must tell it apart from
  // real failures.
  auto again = fetch_published_config(std::nullopt, std::nullopt, "\"v7\"");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), Kind::NotModified);
}

TEST_F(ConfigFetch, ListingsArePagedAndBounded) {
  config_api.update([](FakeConfigState& state) {
    // The first page of a listing sits inside the document, and its cursor leads to the next. Both
    // spellings, nextCursor and next_cursor, are followed.
    state.document["agents"] = json::Value{{"items", {"a1"}}, {"nextCursor", "c1"}};
    state.document["schedulers"] = json::Value{{"items", {"s1"}}, {"next_cursor", "x"}};
    state.pages["agents:c1"] = json::Value{{"items", {"a2"}}, {"nextCursor", "c2"}};
    // Agents go from c1 to c2 and back to c1. Paging must end at the repeated cursor and keep a1,
    // a2 and a3; without that stop it would go round for ever.
    state.pages["agents:c2"] = json::Value{{"items", {"a3"}}, {"nextCursor", "c1"}};  // repeats a cursor
    state.pages["schedulers:x"] = json::Value{{"items", {"s2"}}};
  });
  auto fetched = fetch_published_config(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(fetched->first.agents, (json::Value{"a1", "a2", "a3"}));
  EXPECT_EQ(fetched->first.schedulers, (json::Value{"s1", "s2"}));
  auto pages = api.requests_to("/v1/schedulers");
  // One request for two pages, because s1 already came with the document and only cursor x had to
  // be fetched.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].params.at("limit"), "200");

  // The document itself still loads here. A single failing page fails the whole fetch with that
  // page's status, so a caller never gets a shortened listing.
  config_api.update([](FakeConfigState& state) { state.page_status = 500; });
  auto failed = fetch_published_config(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Http);
  EXPECT_EQ(failed.error().status(), 500);
}

TEST(ConfigUrls, QueryAndEncoding) {
  // All trailing slashes of the base are cut before the path is added. In the next check an empty
  // last argument counts as absent, so no question mark appears.
  EXPECT_EQ(build_config_url("https://a.test///", std::string("a b"), std::nullopt), "https://a.test/v1/config?config=a%20b");
  EXPECT_EQ(build_config_url("https://a.test", std::nullopt, std::string()), "https://a.test/v1/config");
  // Encoding works on UTF-8 bytes, so é becomes two escapes. The characters ~ - . _ stay as they
  // are, but a slash is escaped.
  EXPECT_EQ(url_encode_component("é~-._/"), "%C3%A9~-._%2F");
  // With the slash and question mark escaped, the id remains a single path segment and cannot
  // change the route or start a query.
  EXPECT_EQ(published_config::secrets_pull_url("https://a.test/", "../x?y"),
            "https://a.test/v1/configs/..%2Fx%3Fy/secrets?for=engine");
}

// The resolver's outcome table, each case starting from its own cache state.
TEST_F(ConfigFetch, ResolutionOutcomes) {
  auto cached = *read_resolved_config(R"({"configId":"cfg-1","version":"old"})");
  struct Case {
    const char* name;
    // Measured in seconds against a time to live of 30 when none is set: 5 is fresh, 100 is stale.
    std::optional<std::int64_t> cached_age;  // none: no entry
    std::optional<int> status;               // the API's failure, if any
    std::string body;
    bool force;
    bool fail_closed;
    std::string expected_version;  // "" for an error
    std::optional<Kind> expected_error;
    // Whether an entry for this key exists after the call, so it is false both when one was
    // removed and when there never was one.
    bool cache_kept;
    size_t requests;
  };
  // A fresh entry answers without a request. A stale one is served when the API fails, with three
  // exceptions: a 404 under fail closed, a forced refresh, and "nothing published", which also
  // removes the entry. The other two return the error but leave the entry in place. The count of
  // one in the failing rows shows that failures are not retried.
  const Case cases[] = {
      {"fresh cache", 5, std::nullopt, "", false, false, "old", std::nullopt, true, 0},
      {"stale cache, fetch ok", 100, std::nullopt, "", false, false, "3", std::nullopt, true, 1},
      {"stale cache, server error", 100, 500, "boom", false, false, "old", std::nullopt, true, 1},
      {"stale cache, pinned 404 fail closed", 100, 404, "gone", false, true, "", Kind::Http, true, 1},
      {"stale cache, pinned 404 fail open", 100, 404, "gone", false, false, "old", std::nullopt, true, 1},
      {"stale cache, nothing published", 100, 404, "no_published_config", false, false, "", Kind::NoPublishedConfig,
       false, 1},
      {"no cache, server error", std::nullopt, 500, "boom", false, false, "", Kind::Http, false, 1},
      {"fresh cache, forced, server error", 5, 500, "boom", true, false, "", Kind::Http, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(config_cache_path());
    if (c.cached_age) write_config_cache("cfg-1@", now_secs() - *c.cached_age, "\"e1\"", cached);
    // Both fields are set in every row, so a failure from the row before cannot leak into the
    // next.
    config_api.update([&](FakeConfigState& state) {
      state.status = c.status;
      state.error_body = c.body;
    });
    ScopedEnv fail_closed("CORVANE_PINNED_CONFIG_FAIL_CLOSED", c.fail_closed ? "1" : "0");
    api.clear_requests();
    auto resolved = resolve_published_config("cfg-1", std::nullopt, std::nullopt, c.force);
    if (c.expected_error) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().kind(), *c.expected_error);
    } else {
      ASSERT_TRUE(resolved) << resolved.error().display();
      EXPECT_EQ(resolved->version, c.expected_version);
    }
    EXPECT_EQ(api.requests_to("/v1/config").size(), c.requests);
    EXPECT_EQ(read_config_cache_entry("cfg-1@").has_value(), c.cache_kept);
  }
}

// The entry is 600 seconds old, so the resolver asks with its tag. The 304 brings no document: the
// cached one is returned and its fetch time is set to now, which makes it fresh again.
TEST_F(ConfigFetch, NotModifiedRenewsTheCachedEntry) {
  auto cached = *read_resolved_config(R"({"configId":"cfg-1","version":"old"})");
  write_config_cache("cfg-1@", now_secs() - 600, "\"e1\"", cached);
  config_api.update([](FakeConfigState& state) { state.etag = "\"e1\""; });
  auto resolved = resolve_published_config("cfg-1", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->version, "old");
  auto sent = api.requests_to("/v1/config");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("If-None-Match"), "\"e1\"");
  auto entry = read_config_cache_entry("cfg-1@");
  ASSERT_TRUE(entry);
  // Allows two seconds, as the clock may tick between the renewal and this check.
  EXPECT_GE(entry->fetched_at, now_secs() - 2);
}

TEST(ConfigResolveSettings, TimeToLiveIsASignedDecimalAsWritten) {
  // One leading sign is accepted, so "+10" is 10 and "-0" is 0. Everything else falls back to 30:
  // negative values, spaces on either side, a second sign, empty text, and numbers too large for
  // 64 bits.
  const std::pair<std::optional<std::string>, std::int64_t> rows[] = {
      {std::nullopt, 30}, {"-5", 30}, {"abc", 30}, {" 10", 30}, {"10 ", 30}, {"+10", 10},
      {"0", 0},           {"10", 10}, {"++10", 30}, {"", 30},   {"-0", 0},   {"99999999999999999999", 30},
  };
  for (const auto& [value, ttl] : rows) {
    ScopedEnv setting("CORVANE_CONFIG_TTL_SECS", value);
    EXPECT_EQ(config_ttl_secs(), ttl) << value.value_or("(unset)");
  }
}

TEST(ConfigResolveSettings, WhichConfigurationIdWins) {
  using Id = std::optional<std::string>;
  // Sources are listed in order of precedence: the request, CORVANE_DEFAULT_CONFIG,
  // CORVANE_CONFIG_ID, then the fallback. Each is trimmed, and a blank one is passed over as if
  // unset, so "  " followed by "def" chooses "def". With nothing left the result is nullopt, not
  // an empty string.
  const struct {
    Id requested, default_config, config_id, fallback, chosen;
  } rows[] = {
      {"req", "def", "old", "fb", "req"},
      {" req ", std::nullopt, std::nullopt, std::nullopt, "req"},
      {"  ", "def", "old", "fb", "def"},  // a blank request names nothing (yet still pins)
      {std::nullopt, " def ", "old", "fb", "def"},
      {std::nullopt, "  ", "old", "fb", "old"},
      {std::nullopt, std::nullopt, " old ", "fb", "old"},
      {std::nullopt, std::nullopt, std::nullopt, " fb ", "fb"},
      {std::nullopt, std::nullopt, "", "  ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    ScopedEnv default_config("CORVANE_DEFAULT_CONFIG", row.default_config);
    ScopedEnv config_id("CORVANE_CONFIG_ID", row.config_id);
    EXPECT_EQ(choose_config_id(row.requested, row.fallback), row.chosen)
        << row.requested.value_or("-") << "/" << row.default_config.value_or("-") << "/"
        << row.config_id.value_or("-") << "/" << row.fallback.value_or("-");
  }
}

TEST_F(ConfigFetch, ZeroTimeToLiveAsksEveryTimeAndAFutureEntryIsStale) {
  auto cached = *read_resolved_config(R"({"configId":"cfg-1","version":"old"})");
  // The fake's tag equals the cached one, so each request is answered with a 304.
  config_api.update([](FakeConfigState& state) { state.etag = "\"e1\""; });
  const struct {
    const char* name;
    std::optional<std::string> ttl;
    // An age of -100 gives a fetch time 100 seconds ahead. Comparing only "age below 30" would
    // call that entry fresh until the clock caught up, so a negative age has to count as stale.
    std::int64_t age;  // negative: fetched_at lies in the future
  } rows[] = {
      {"ttl 0, entry just written", "0", 0},
      {"entry from the future", std::nullopt, -100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv ttl("CORVANE_CONFIG_TTL_SECS", row.ttl);
    write_config_cache("cfg-1@", now_secs() - row.age, "\"e1\"", cached);
    api.clear_requests();
    auto resolved = resolve_published_config("cfg-1", std::nullopt, std::nullopt, false);
    ASSERT_TRUE(resolved) << resolved.error().display();
    EXPECT_EQ(resolved->version, "old");  // the 304 confirmed the cached copy
    auto sent = api.requests_to("/v1/config");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("If-None-Match"), "\"e1\"");
    auto entry = read_config_cache_entry("cfg-1@");
    ASSERT_TRUE(entry);
    // The renewal has replaced the future time, so the entry ages normally from here on.
    EXPECT_LE(entry->fetched_at, now_secs());
  }
}

TEST_F(ConfigFetch, NotModifiedWithoutAnEntryAsksOnceMoreUnconditionally) {
  std::filesystem::remove(config_cache_path());
  // Makes the fake answer 304 once although no tag was sent. With no cached copy to confirm, the
  // resolver has nothing to return and must ask a second time.
  config_api.update([](FakeConfigState& state) { state.not_modified_answers = 1; });
  auto resolved = resolve_published_config("cfg-1", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(resolved) << resolved.error().display();
  EXPECT_EQ(resolved->version, "3");
  auto sent = api.requests_to("/v1/config");
  ASSERT_EQ(sent.size(), 2u);
  // With no entry there is no tag, so neither request may be conditional.
  for (const auto& request : sent) EXPECT_FALSE(request.header("If-None-Match").has_value());
  ASSERT_TRUE(read_config_cache_entry("cfg-1@"));
  EXPECT_EQ(read_config_cache_entry("cfg-1@")->config.version, "3");

  std::filesystem::remove(config_cache_path());
  // Two such answers use up the single repeat. The resolver then gives up with NotModified instead
  // of looping, and writes no cache file.
  config_api.update([](FakeConfigState& state) { state.not_modified_answers = 2; });
  auto twice = resolve_published_config("cfg-1", std::nullopt, std::nullopt, false);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), Kind::NotModified);
  EXPECT_FALSE(std::filesystem::exists(config_cache_path()));
}

// "Nothing published" removes the cached entry only when its key is the one being resolved. Here
// the file belongs to other@, so it must survive a failure for cfg-1@.
TEST_F(ConfigFetch, NothingPublishedLeavesAnotherKeysEntryAlone) {
  auto other = *read_resolved_config(R"({"configId":"other","version":"9"})");
  write_config_cache("other@", now_secs() - 100, "", other);
  config_api.update([](FakeConfigState& state) {
    state.status = 404;
    state.error_body = "no_published_config";
  });
  auto resolved = resolve_published_config("cfg-1", std::nullopt, std::nullopt, false);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), Kind::NoPublishedConfig);
  ASSERT_TRUE(read_config_cache_entry("other@"));
  EXPECT_EQ(read_config_cache_entry("other@")->config.version, "9");
}

TEST_F(ConfigFetch, StaleServeWritesItsTraceLine) {
  testing::TempDir dir;
  auto path = dir.path() / "trace.log";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // From here trace lines go to the test's own file, so the text can be read back afterwards.
  install_trace_sink(fd);
  write_config_cache("cfg-1@", now_secs() - 100, "", *read_resolved_config(R"({"configId":"cfg-1"})"));
  config_api.update([](FakeConfigState& state) {
    state.status = 503;
    state.error_body = "down";
  });
  auto resolved = resolve_published_config("cfg-1", std::nullopt, std::nullopt, false);
  // The sink is detached before the descriptor is closed, or later trace output would go to a
  // closed or reused descriptor. Both steps come before the ASSERT, which would leave the test
  // early and skip them.
  install_trace_sink(-1);
  ::close(fd);
  ASSERT_TRUE(resolved);
  auto trace = testing::read_text(path);
  EXPECT_NE(trace.find("[corvane_trace::config.resolve] fetch failed (config API returned HTTP 503: down) — serving "
                       "stale cache: roles="),
            std::string::npos)
      << trace;
  // The entry was cached with an empty tag, which must not be sent as a condition.
  EXPECT_FALSE(api.requests_to("/v1/config").at(0).header("If-None-Match").has_value());
}

TEST_F(ConfigFetch, SecretsArePulledIntoTheVaultAndRegistered) {
  config_api.update([](FakeConfigState& state) {
    // The id contains a slash and a space, so the pull works only if the id is encoded in the
    // path. Of the three values just one is usable: 1BAD starts with a digit and EMPTY has no
    // value, and both are left out of the vault.
    state.secrets["team/cfg 1"] = json::Value{{"OPENAI_KEY", "sk-pulled-secret-value"}, {"1BAD", "x"}, {"EMPTY", ""}};
  });
  ASSERT_TRUE(published_config::pull_config_secrets("team/cfg 1"));
  EXPECT_EQ(corvane::secrets::get_env_vault_secret("team/cfg 1", "OPENAI_KEY"), "sk-pulled-secret-value");
  EXPECT_EQ(corvane::secrets::list_env_vault_names("team/cfg 1"), std::vector<std::string>{"OPENAI_KEY"});
  // A pulled value must also show up among the secrets of the current scope, not only in the
  // vault.
  auto secrets = secrets::current_scope_secrets();
  ASSERT_TRUE(secrets);
  EXPECT_TRUE(std::any_of((*secrets)->begin(), (*secrets)->end(),
                          [](const corvane::secrets::ScopedSecret& s) { return s.value == "sk-pulled-secret-value"; }));

  // An unknown configuration answers 404: the vault keeps what it had.
  EXPECT_FALSE(published_config::pull_config_secrets("other"));
  EXPECT_EQ(corvane::secrets::get_env_vault_secret("team/cfg 1", "OPENAI_KEY"), "sk-pulled-secret-value");
}

TEST(CatalogOrigins, DocumentAddresses) {
  // The prefix is removed only when the id starts with all of it. "agent_def" lacks the final
  // underscore of "agent_def_" and so keeps its full name. What remains is encoded as one path
  // segment.
  EXPECT_EQ(catalog_doc_url("https://s.test//", "skill_def_code-review", "skill_def_"), "https://s.test/code-review.md");
  EXPECT_EQ(catalog_doc_url("https://s.test", "agent_def", "agent_def_"), "https://s.test/agent_def.md");
  EXPECT_EQ(catalog_doc_url("https://s.test", "skill_def_", "skill_def_"), "https://s.test/.md");
  EXPECT_EQ(catalog_doc_url("https://s.test", "a b/é", ""), "https://s.test/a%20b%2F%C3%A9.md");
  // A variable set to empty text counts as unset and gives the default origin.
  ScopedEnv empty("CORVANE_SKILLS_CDN", "");
  EXPECT_EQ(skills_cdn_base(), kDefaultSkillsCdn);
  EXPECT_TRUE(is_allowed_catalog_url("http://127.0.0.1:80/x.md"));
  EXPECT_FALSE(is_allowed_catalog_url("http://127.0.0.1.evil.test/x.md"));
  EXPECT_FALSE(is_allowed_catalog_url("http://cdn.test/x.md"));
}

TEST(CatalogOrigins, FetchBoundsAndCache) {
  testing::LoopbackServer server;
  int hits = 0;
  server.routes().Get(R"(/(.*)\.md)", [&](const httplib::Request& request, httplib::Response& response) {
    ++hits;
    std::string name = request.matches[1];
    // The size limit is inclusive: exactly kMaxCatalogDocBytes is returned in full, while one byte
    // more gives nothing rather than a shortened text.
    if (name == "exact") response.set_content(std::string(kMaxCatalogDocBytes, 'a'), "text/markdown");
    else if (name == "over") response.set_content(std::string(kMaxCatalogDocBytes + 1, 'a'), "text/markdown");
    else if (name == "blank") response.set_content("  \n ", "text/markdown");
    else if (name == "doc") response.set_content("  # Reviewer\n", "text/markdown");
    else response.status = 404;
  });
  server.start();
  account::ScopedApiEndpointReset reset;
  const std::string origin = server.base_url();
  // The prefix is stripped, so the request is for doc.md. White space around the body is trimmed,
  // which is also why the blank document below yields nullopt.
  EXPECT_EQ(fetch_catalog_cdn(origin, "skill_def_doc", "skill_def_"), "# Reviewer");
  EXPECT_EQ(fetch_catalog_cdn(origin, "skill_def_doc", "skill_def_"), "# Reviewer");
  EXPECT_EQ(fetch_catalog_cdn(origin, "exact", "").value_or("").size(), kMaxCatalogDocBytes);
  EXPECT_EQ(fetch_catalog_cdn(origin, "over", ""), std::nullopt);
  EXPECT_EQ(fetch_catalog_cdn(origin, "blank", ""), std::nullopt);
  EXPECT_EQ(fetch_catalog_cdn(origin, "missing", ""), std::nullopt);
  EXPECT_EQ(fetch_catalog_cdn(origin, "missing", ""), std::nullopt);
  // Seven look-ups over five names. Both "doc" and "missing" are asked twice but reach the server
  // once, so a failed look-up is remembered as well as a good one.
  EXPECT_EQ(hits, 5);  // the second look-ups came from the cache
}

}  // namespace
}  // namespace corvane::published_config
