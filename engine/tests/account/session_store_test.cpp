/*
 * Follows the stored sign-in session through its life: parsing, choosing the request header,
 * saving, renewing an expired token and signing out. The tests put auth.json in a temporary home,
 * directly or through save_auth_session, then check both the returned value and what is left on
 * disk. The wall clock is fixed at kNow, so expiry can be compared to the second. The refresh
 * tests add a fake identity server, which has to be running before its address goes into the
 * environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "account/session_store.h"
#include "published_config/config_cache.h"
#include "secrets/session_scope.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "support/eventually.h"
#include "support/fake_product_api.h"
#include "support/planted_file.h"
#include "support/temp_dir.h"

namespace corvane::account {
namespace {

using std::chrono::seconds;
using testing::FakeProductApi;

constexpr std::int64_t kNow = 1'700'000'000;

// Gives 0 when stat fails, so a missing file can never match an expected 0600 or 0700. The mask
// drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Member order matters here: home_ is built from dir_, so dir_ has to be declared first, and on
// destruction the environment and clock overrides go before the directory does.
class SessionStore : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path auth_file() const { return home() / "auth.json"; }
  // As the engine writes it: owner-only.
  void write_session(const std::string& text) {
    testing::write_text(auth_file(), text);
    // A session file that others could read is refused on load, so without this step the tests
    // that expect a stored session would find none.
    std::filesystem::permissions(auth_file(), std::filesystem::perms(0600));
  }

  testing::TempDir dir_;
  ScopedEnv home_{"CORVANE_HOME", (dir_ / "home").string()};
  // A key already set in the developer's environment would win over the stored session and change
  // the expected headers.
  ScopedEnv no_key_{"CORVANE_KEY", std::nullopt};
  ScopedSeams clock_{{.wall_now = [] { return std::chrono::system_clock::time_point(seconds(kNow)); }}};
};

// The expiry is absolute, in Unix seconds, and 0 stands for none recorded. Here api_key is the
// identity key sent with a token refresh, not the account key, which is stored_key. The members
// not named keep their defaults, so auth_method is empty and this is a token session.
AuthSession token_session(std::int64_t expires_at) {
  return AuthSession{.uid = "u1",
                     .email = "u1@example.com",
                     .id_token = "id-token-old-0001",
                     .refresh_token = "refresh-token-0001",
                     .api_key = "identity-key",
                     .expires_at = expires_at};
}

// The order under test: a CORVANE_KEY that is not blank, then stored_key if auth_method is exactly
// "api_key" and the key is not empty, then the ID token as a bearer header.
TEST_F(SessionStore, HeaderPrefersTheKeyThenTheStoredSession) {
  struct Row {
    const char* name;
    std::optional<std::string> key;
    std::optional<std::string> file;
    std::optional<net::HttpHeader> expected;
    // Whether auth.json exists after the call. It is false both when the session was deleted and
    // when the row wrote no file.
    bool file_kept;
  };
  const std::vector<Row> rows = {
      {"key sent exactly as set", " abc ", std::nullopt, net::HttpHeader{"X-Corvane-Key", " abc "}, false},
      {"blank key ignored, stored account key", " \t",
       R"({"uid":"u","email":"e","id_token":"","refresh_token":"","auth_method":"api_key","stored_key":"sk-stored"})",
       net::HttpHeader{"X-Corvane-Key", "sk-stored"}, true},
      {"account-key method without a key falls to the ID token", std::nullopt,
       R"({"uid":"u","email":"e","id_token":"t","refresh_token":"","auth_method":"api_key","stored_key":""})",
       net::HttpHeader{"Authorization", "Bearer t"}, true},
      {"method compared exactly", std::nullopt,
       R"({"uid":"u","email":"e","id_token":"tok","refresh_token":"r","auth_method":"API_KEY","stored_key":"sk"})",
       net::HttpHeader{"Authorization", "Bearer tok"}, true},
      {"useless session deleted", std::nullopt,
       R"({"uid":"u","email":"e","id_token":"tok","refresh_token":"","auth_method":""})", std::nullopt, false},
      {"syntax error kept", std::nullopt, R"({"uid":"u",)", std::nullopt, true},
      {"no file", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one home, so the file of the row before has to go first; removing a file that
    // is not there is no error.
    std::filesystem::remove(auth_file());
    if (row.file) write_session(*row.file);
    ScopedEnv key("CORVANE_KEY", row.key);
    EXPECT_EQ(resolve_auth_header(), row.expected);
    // Resolving a header can delete the file. A readable session with neither a refresh token nor
    // the account-key method is removed, while text that does not parse is left in place.
    EXPECT_EQ(std::filesystem::exists(auth_file()), row.file_kept);
  }
}

// The array form goes by position, in the order in which the members are saved. The rows fix its
// limits: 5 elements, up to refresh_token, and 11, up to obtained_at, are accepted, while 4 and 12
// are refused.
TEST(SessionFormat, ReadsLenientlyButRefusesAmbiguity) {
  struct Row {
    const char* name;
    std::string text;
    bool ok;
  };
  for (const auto& row : {
           Row{"unknown members skipped", R"( {"uid":"u","email":"e","id_token":"i","refresh_token":"","x":[1]} )", true},
           Row{"array reaching refresh_token", R"(["u","e","n","i","r"])", true},
           Row{"full array", R"(["u","e","n","i","r","k","s","api_key","sk",5,6])", true},
           Row{"short array", R"(["u","e","n","i"])", false},
           Row{"long array", R"(["u","e","n","i","r","k","s","m","sk",5,6,7])", false},
           Row{"missing email", R"({"uid":"u","id_token":"i","refresh_token":""})", false},
           Row{"duplicate member", R"({"uid":"u","uid":"v","email":"e","id_token":"i","refresh_token":""})", false},
           Row{"expiry as text", R"({"uid":"u","email":"e","id_token":"i","refresh_token":"","expires_at":"5"})", false},
           Row{"trailing character", R"({"uid":"u","email":"e","id_token":"i","refresh_token":""}x)", false},
       }) {
    EXPECT_EQ(parse_auth_session(row.text).has_value(), row.ok) << row.name;
  }
  // With every position filled, stored_key is the ninth element and obtained_at the eleventh, so
  // an order shifted by one would show up here.
  auto full = parse_auth_session(R"(["u","e","n","i","r","k","s","api_key","sk",5,6])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->stored_key, "sk");
  EXPECT_EQ(full->obtained_at, 6);
}

// A session file that could have been planted or read by others is not used: the engine is
// signed out, says why once, and leaves the file as it is.
TEST_F(SessionStore, ASessionFileThatOthersCouldPlantOrReadIsNotUsed) {
  // The text is a valid session with ten minutes left, so a refusal can only come from the way the
  // file was planted.
  const std::string text = serialize_auth_session(token_session(kNow + 600));
  for (const auto& kind : testing::planted_kinds()) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(testing::plant(kind, auth_file(), text, dir_.path() / "outside"));
    ScopedStatusCapture status;
    EXPECT_FALSE(load_auth_session());
    EXPECT_FALSE(load_auth_session());
    EXPECT_FALSE(resolve_auth_header());
    // Three reads were refused above, but the reason is reported only once.
    EXPECT_EQ(status.lines().size(), 1u);
    EXPECT_NE(status.lines().at(0).find("not signed in: refusing " + auth_file().string() + ": " + kind.reason),
              std::string::npos);
    // symlink_status looks at the link itself, so a planted link counts as present even if its
    // target is missing.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(auth_file())));
  }
}

TEST_F(SessionStore, SaveWritesEveryMemberOwnerOnlyAndRegistersTheTokens) {
  std::filesystem::create_directories(home());
  std::filesystem::permissions(home(), std::filesystem::perms(0755));
  write_session("old");
  // Home and file start out too open, so the 0700 and 0600 expected below have to come from the
  // save itself and not from modes that were already right.
  std::filesystem::permissions(auth_file(), std::filesystem::perms(0644));

  AuthSession session = token_session(kNow + 60);
  session.name = "Name \"Q\"";
  ASSERT_TRUE(save_auth_session(session));
  EXPECT_EQ(mode_of(auth_file()), 0600u);
  EXPECT_EQ(mode_of(home()), 0700u);
  // Compared byte for byte: two-space indent, escaped quotes, empty and zero members written out,
  // and no newline at the end.
  EXPECT_EQ(testing::read_text(auth_file()),
            "{\n"
            "  \"uid\": \"u1\",\n"
            "  \"email\": \"u1@example.com\",\n"
            "  \"name\": \"Name \\\"Q\\\"\",\n"
            "  \"id_token\": \"id-token-old-0001\",\n"
            "  \"refresh_token\": \"refresh-token-0001\",\n"
            "  \"api_key\": \"identity-key\",\n"
            "  \"session_id\": \"\",\n"
            "  \"auth_method\": \"\",\n"
            "  \"stored_key\": \"\",\n"
            "  \"expires_at\": 1700000060,\n"
            "  \"obtained_at\": 0\n"
            "}");
  // Replaced whole: nothing else is left in the home.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home()), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(load_auth_session(), session);

  // Both tokens must now be among the current scope's secrets, each under its own label.
  auto secrets = secrets::current_scope_secrets();
  ASSERT_TRUE(secrets);
  auto has = [&](const std::string& label, const std::string& value) {
    return std::any_of((*secrets)->begin(), (*secrets)->end(),
                       [&](const corvane::secrets::ScopedSecret& s) { return s.label == label && s.value == value; });
  };
  EXPECT_TRUE(has("auth:id_token", "id-token-old-0001"));
  EXPECT_TRUE(has("auth:refresh_token", "refresh-token-0001"));
}

TEST_F(SessionStore, SaveIntoAHomeThatCannotBeCreated) {
  // A regular file stands where a parent directory is needed, so creating the home fails whatever
  // rights the test runs with.
  testing::write_text(dir_ / "file", "x");
  ScopedEnv home("CORVANE_HOME", (dir_ / "file" / "home").string());
  auto saved = save_auth_session(token_session(0));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), AuthError::Kind::Other);
  // rfind with position 0 is a prefix test: the text after the path comes from the system and is
  // not pinned.
  EXPECT_EQ(saved.error().display().rfind("create " + (dir_ / "file" / "home").string() + ": ", 0), 0u)
      << saved.error().display();
}

// The boundary is inclusive: with the clock at 1700000000, an expiry of 1700000000 needs a refresh
// and 1700000001 does not. An expiry of 0 is not taken for one long past.
TEST(SessionExpiry, RefreshOnlyOnceTheTokenHasRunOut) {
  ScopedSeams clock({.wall_now = [] { return std::chrono::system_clock::time_point(seconds(kNow)); }});
  struct Row {
    const char* name;
    AuthSession session;
    bool expected;
  };
  // Starts from a session that has already run out, so the one changed member is what turns the
  // answer to false.
  auto with = [](auto change) {
    AuthSession session = token_session(kNow);
    change(session);
    return session;
  };
  for (const auto& row : {
           Row{"expires this second", token_session(kNow), true},
           Row{"expires next second", token_session(kNow + 1), false},
           Row{"no expiry recorded", token_session(0), false},
           Row{"no refresh token", with([](AuthSession& s) { s.refresh_token.clear(); }), false},
           Row{"no identity key", with([](AuthSession& s) { s.api_key.clear(); }), false},
           Row{"account-key session", with([](AuthSession& s) { s.auth_method = "api_key", s.stored_key = "k"; }), false},
       }) {
    EXPECT_EQ(row.session.needs_refresh(), row.expected) << row.name;
  }
}

class SessionRefresh : public SessionStore {
 protected:
  // The server's address is known only after start(), which is why identity_ is an optional filled
  // in here. A slash is appended to the base URL, and the requests still have to arrive at
  // /v1/token.
  void SetUp() override {
    api_.start();
    identity_.emplace("CORVANE_IDENTITY_URL", api_.base_url() + "/");
  }

  FakeProductApi api_;
  std::optional<ScopedEnv> identity_;
};

TEST_F(SessionRefresh, AnExpiredTokenIsRenewedOnce) {
  // expires_in is text here, and no new refresh token is granted, so the old one has to survive
  // the renewal.
  api_.add_identity_grant({.api_key = "identity-key",
                           .refresh_token = "refresh-token-0001",
                           .id_token = "id-token-new-0002",
                           .expires_in = "3599"});
  ASSERT_TRUE(save_auth_session(token_session(kNow - 10)));
  // The key wins the header, but the stored session is renewed all the same.
  ScopedEnv key("CORVANE_KEY", "account-key");

  refresh_id_token_if_expiring();
  // The first call moves the expiry from kNow - 10 to kNow + 3599, so this one finds a valid token
  // and sends nothing.
  refresh_id_token_if_expiring();

  auto calls = api_.requests_to("/v1/token");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(calls[0].params.at("key"), "identity-key");
  // The body holds just these two fields; the identity key is checked apart from it, as a request
  // parameter.
  EXPECT_EQ(calls[0].raw_body, "grant_type=refresh_token&refresh_token=refresh-token-0001");
  auto renewed = load_auth_session();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->id_token, "id-token-new-0002");
  EXPECT_EQ(renewed->refresh_token, "refresh-token-0001");  // the answer had none
  EXPECT_EQ(renewed->expires_at, kNow + 3599);
  EXPECT_EQ(renewed->obtained_at, kNow);
  EXPECT_EQ(mode_of(auth_file()), 0600u);
  EXPECT_EQ(resolve_auth_header(), (net::HttpHeader{"X-Corvane-Key", "account-key"}));
}

TEST_F(SessionRefresh, AFailedRefreshIsLoggedAndLeavesTheFile) {
  ASSERT_TRUE(save_auth_session(token_session(kNow)));
  const std::string before = testing::read_text(auth_file());
  ScopedLogCapture log;
  refresh_id_token_if_expiring();  // the fake knows no grant: 400
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, LogLevel::Warn);
  EXPECT_EQ(log.entries()[0].target, "corvane_engine::cli::auth::session_store");
  EXPECT_EQ(log.entries()[0].message,
            "[auth] proactive ID-token refresh failed: token refresh failed (HTTP 400) — sign in again");
  EXPECT_EQ(testing::read_text(auth_file()), before);

  // This answer is a 200 with expires_in as a number. It is logged as a network error rather than
  // with an HTTP status, and the file again stays as it was.
  api_.route("POST", "/v1/token", [](const testing::FakeApiRequest&) {
    return testing::FakeApiReply::json(200, {{"id_token", "x"}, {"expires_in", 3600}});
  }, {.sealed = false});
  // The failed attempt left the old expiry in the file, so the session still counts as run out and
  // a second request goes out.
  refresh_id_token_if_expiring();
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries()[1].message.rfind("[auth] proactive ID-token refresh failed: network error: ", 0), 0u);
  EXPECT_EQ(testing::read_text(auth_file()), before);
}

TEST_F(SessionRefresh, AHangingTokenEndpointCanBeCancelled) {
  testing::Gate release;
  api_.route("POST", "/v1/token", [&](const testing::FakeApiRequest&) {
    release.wait();
    return testing::FakeApiReply::error(500, "late");
  }, {.sealed = false});
  ASSERT_TRUE(save_auth_session(token_session(kNow)));
  // However the test ends, the held handler is let go and the server stopped before `release`
  // goes out of scope: the handler thread still uses the gate while it returns.
  struct OpenOnExit {
    testing::Gate& gate;
    testing::FakeProductApi& api;
    ~OpenOnExit() {
      gate.open();
      api.stop();
    }
  } open_on_exit{release, api_};
  ScopedLogCapture log;
  // The jthread hands its own stop token to the lambda, so request_stop() reaches the refresh. If
  // an assertion returns early, its destructor stops and joins the thread before the log capture
  // and the gate go away.
  std::jthread refresh([](std::stop_token stop) { refresh_id_token_if_expiring(stop); });
  // Waits until the server has the request, so the stop hits a call in flight and not one that has
  // yet to begin.
  ASSERT_TRUE(testing::eventually([&] { return !api_.requests_to("/v1/token").empty(); }));
  refresh.request_stop();
  // Joined while the handler is still held at the gate, so the refresh can only have ended through
  // the cancellation, not through the late 500.
  refresh.join();
  release.open();
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].message.find("network error: "), std::string::npos);
  EXPECT_NE(log.entries()[0].message.find("cancelled"), std::string::npos) << log.entries()[0].message;
}

// 3600 is the fallback for text that is not a whole signed decimal. A sign is accepted, a leading
// space is not, and a number too large for 64 bits falls back too instead of being clamped.
TEST(TokenLifetime, ReadsSignedDecimalsOnly) {
  for (const auto& [text, lifetime] : {std::pair{"3599", 3599}, std::pair{"", 3600}, std::pair{"1h", 3600},
                                       std::pair{"-5", -5}, std::pair{"+7", 7}, std::pair{" 5", 3600},
                                       std::pair{"-", 3600}, std::pair{"99999999999999999999", 3600}}) {
    EXPECT_EQ(token_lifetime_seconds(text), lifetime) << text;
  }
  // A space becomes a plus sign, "~" is escaped as well, and "é" is written as its two UTF-8
  // bytes, C3 and A9.
  EXPECT_EQ(form_url_encode("a b+c/=&é~"), "a+b%2Bc%2F%3D%26%C3%A9%7E");
}

TEST_F(SessionStore, SignOutRemovesTheSessionAndTheCacheOnly) {
  ASSERT_TRUE(save_auth_session(token_session(kNow)));
  published_config::write_config_cache("k", kNow, "", {});
  testing::write_text(home() / "env-vault.json", "{}");
  // Makes sure the cache was really written; otherwise its absence after the sign-out would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(home() / "config-cache.json"));

  ASSERT_TRUE(sign_out());
  EXPECT_FALSE(std::filesystem::exists(auth_file()));
  EXPECT_FALSE(std::filesystem::exists(home() / "config-cache.json"));
  EXPECT_TRUE(std::filesystem::exists(home() / "env-vault.json"));
  EXPECT_FALSE(resolve_auth_header());
  EXPECT_TRUE(sign_out());  // nothing left to remove

  // This works only because the session file is already gone: auth.json becomes a directory with a
  // file in it.
  testing::write_text(auth_file() / "inside", "x");  // a directory that cannot simply be removed
  auto failed = sign_out();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display().rfind("remove " + auth_file().string() + ": ", 0), 0u) << failed.error().display();
}

}  // namespace
}  // namespace corvane::account
