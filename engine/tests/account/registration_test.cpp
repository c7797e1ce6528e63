#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "account/api_endpoint.h"
#include "account/registration.h"
#include "account/sealed_request.h"
#include "core/json.h"
#include "core/seams.h"
#include "crypto/seal.h"
#include "support/fake_product_api.h"

namespace corvane::account {
namespace {

using account::AuthError;
using testing::FakeApiReply;
using testing::FakeProductApi;
using testing::ReplySeal;

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.add_account_key("key-alpha-0001", "user-7");
    api_.set_broker("https://broker.test", "broker-pin");
    api_.start();
    settings_.emplace(api_.engine_settings());
  }

  account::AuthResult<EngineRegistration> register_with(std::optional<std::string> key, std::string broker_pub) {
    return register_engine(api_.base_url(), key, broker_pub);
  }

  FakeProductApi api_;
  std::optional<testing::ScopedEngineSettings> settings_;
  ScopedEnv no_production_{"CORVANE_ENV", std::nullopt};
  ScopedEnv no_broker_{"BROKER_URL", std::nullopt};
};

TEST_F(Registration, RoundTripIsSealedBothWays) {
  const std::string broker_link = crypto::generate_x25519_keypair().public_key;
  auto registered = register_engine(api_.base_url() + "//", "key-alpha-0001", broker_link);
  ASSERT_TRUE(registered) << registered.error().display();
  EXPECT_EQ(registered->uid, "user-7");
  EXPECT_EQ(registered->engine_id, "engine-1");
  EXPECT_EQ(registered->broker_url, "https://broker.test");
  EXPECT_EQ(registered->broker_pub, "broker-pin");
  ASSERT_EQ(api_.registrations().size(), 1u);
  EXPECT_EQ(registered->session_token, api_.registrations()[0].session_token);

  auto seen = api_.requests_to("/v1/engine/register");  // one slash before the path
  ASSERT_EQ(seen.size(), 1u);
  const auto& request = seen[0];
  const std::string engine_public = api_seal_keys()->engine_public;
  EXPECT_EQ(request.header("X-Corvane-Engine-Seal"), "v1");
  EXPECT_EQ(request.header("X-Corvane-Engine-Pub"), engine_public);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-Corvane-Key"), "key-alpha-0001");
  EXPECT_EQ(request.header("Authorization"), "Bearer key-alpha-0001");
  // On the wire: an envelope from the engine's key, nothing of the body in the clear.
  auto envelope = crypto::deserialize_seal_envelope(request.raw_body);
  ASSERT_TRUE(envelope) << request.raw_body;
  EXPECT_EQ(envelope->epk, engine_public);
  EXPECT_EQ(request.raw_body.find("enginePub"), std::string::npos);
  EXPECT_TRUE(request.sealed);
  EXPECT_EQ(request.body, R"({"enginePub":")" + broker_link + "\"}");
  EXPECT_TRUE(std::regex_match(request.nonce, std::regex("[0-9a-f]{32}")));
  EXPECT_GT(request.timestamp, 0);

  // The same engine registering again (broker session expired) keeps its slot.
  auto again = register_with("key-alpha-0001", broker_link);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->engine_id, "engine-1");
}

TEST_F(Registration, RefusalsCarryTheirTexts) {
  ASSERT_TRUE(register_with("key-alpha-0001", "first-engine"));
  struct Row {
    const char* name;
    std::optional<std::string> key;
    AuthError expected;
  };
  const std::vector<Row> rows = {
      {"no key", std::nullopt, AuthError::other("no Corvane key — start the engine with --key=<key> or CORVANE_KEY")},
      {"unknown key (401)", "key-unknown-0002",
       AuthError::other("the API rejected the Corvane key — generate one in the Console")},
      {"key held by another engine (409, API text)", "key-alpha-0001",
       AuthError::other("this key already runs engine engine-1")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto refused = register_with(row.key, "second-engine");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), row.expected) << refused.error().display();
  }
  api_.release_engine("key-alpha-0001");
  EXPECT_TRUE(register_with("key-alpha-0001", "second-engine"));
}

TEST_F(Registration, AnswersAreJudgedByStatusAndBody) {
  struct Row {
    const char* name;
    FakeApiReply reply;
    std::string expected;  // display of the error, or "" for success
  };
  const std::string conflict_default = "this key already runs an engine — stop it or generate a new key";
  const std::vector<Row> rows = {
      {"409 with an empty message", FakeApiReply::error(409, ""), ""},
      {"409 whose error is a string", FakeApiReply::json(409, {{"error", "busy"}}), conflict_default},
      {"409 without JSON", {.status = 409, .body = "busy"}, conflict_default},
      {"500", FakeApiReply::error(500, "boom"), "network error: engine register failed (HTTP 500)"},
      {"2xx without a session token", FakeApiReply::json(200, {{"uid", "u"}}), "register response missing sessionToken"},
      {"2xx with an empty session token", FakeApiReply::json(201, {{"sessionToken", ""}}),
       "register response missing sessionToken"},
      {"2xx that is not JSON", {.status = 200, .body = "ok"}, "register response parse: "},
      {"envelope from a foreign key", {.status = 200, .body = "{}", .seal = ReplySeal::ForeignSender},
       "engine↔API response failed sender authentication"},
      {"marked sealed but plain", {.status = 200, .body = "{}", .seal = ReplySeal::MarkedPlain},
       "the API marked the response sealed but it did not open"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    api_.route("POST", "/v1/engine/register", [reply = row.reply](const testing::FakeApiRequest&) { return reply; });
    auto result = register_with("key-alpha-0001", "engine");
    ASSERT_FALSE(result);
    if (row.expected.empty()) {
      EXPECT_EQ(result.error(), AuthError::other(""));
    } else {
      EXPECT_EQ(result.error().display().rfind(row.expected, 0), 0u) << result.error().display();
    }
  }
}

TEST_F(Registration, BrokerUrlFallsBackToTheSettingThenTheDefault) {
  api_.route("POST", "/v1/engine/register", [](const testing::FakeApiRequest&) {
    return FakeApiReply::json(200, {{"sessionToken", "s"}, {"brokerUrl", ""}, {"uid", 5}});
  });
  auto plain = register_with("key-alpha-0001", "e");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->broker_url, kDefaultBrokerEndpoint);
  EXPECT_EQ(plain->uid, "");
  ScopedEnv broker("BROKER_URL", "wss://broker.local");
  EXPECT_EQ(register_with("key-alpha-0001", "e")->broker_url, "wss://broker.local");
}

TEST_F(Registration, UnsealedAnswersPassOnlyInDevelopment) {
  api_.route("GET", "/v1/plain", [](const testing::FakeApiRequest&) {
    return FakeApiReply{.status = 200, .body = R"({"plain":true})", .seal = ReplySeal::Plain};
  });
  api_.route("GET", "/v1/blank", [](const testing::FakeApiRequest&) {
    return FakeApiReply{.status = 204, .body = " \n", .seal = ReplySeal::Plain};
  });
  api_.route("GET", "/v1/sealed", [](const testing::FakeApiRequest&) {
    return FakeApiReply{.status = 200, .body = "secret answer"};
  });
  auto get = [&](const std::string& path) {
    return send_sealed_api_request({.method = "GET", .url = api_.base_url() + path}, std::nullopt);
  };
  auto plain = get("/v1/plain");
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->body, R"({"plain":true})");
  // A GET carries the seal headers but no content type; its answer is opened all the same.
  auto sealed = get("/v1/sealed");
  ASSERT_TRUE(sealed) << sealed.error().display();
  EXPECT_EQ(sealed->body, "secret answer");
  auto seen = api_.requests_to("/v1/sealed");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("X-Corvane-Engine-Seal"), "v1");
  EXPECT_FALSE(seen[0].header("Content-Type"));

  ScopedEnv production("CORVANE_ENV", "production");
  auto refused = get("/v1/plain");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "the API response was not sealed and production requires it (F-11)");
  auto blank = get("/v1/blank");
  ASSERT_TRUE(blank) << blank.error().display();
  EXPECT_EQ(blank->status, 204);
  EXPECT_TRUE(get("/v1/sealed"));
}

TEST_F(Registration, TransportFailureIsANetworkError) {
  const std::string base = api_.base_url();
  api_.stop();
  auto result = register_engine(base, "key-alpha-0001", "e");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AuthError::Kind::Network);
}

TEST(SealedRequest, WrapperCarriesTheBodyANonceAndTheTime) {
  struct Row {
    std::string body;
    std::string expected_b;
  };
  for (const auto& row : {Row{"{}", "{}"}, Row{R"({"z":1,"a":[true]})", R"({"z":1,"a":[true]})"},
                          Row{"not json", R"("not json")"}, Row{"", R"("")"}}) {
    auto wrapper = json::parse_ordered(wrap_sealed_request_body(row.body));
    ASSERT_TRUE(wrapper);
    ASSERT_EQ(wrapper->size(), 3u);
    EXPECT_EQ(wrapper->begin().key(), "_b");
    EXPECT_EQ(json::to_compact((*wrapper)["_b"]), row.expected_b);
    EXPECT_TRUE(std::regex_match((*wrapper)["_n"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  }
  auto first = json::parse(wrap_sealed_request_body("{}"));
  auto second = json::parse(wrap_sealed_request_body("{}"));
  EXPECT_NE((*first)["_n"], (*second)["_n"]);
  ScopedSeams before_epoch({.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); }});
  EXPECT_EQ((*json::parse(wrap_sealed_request_body("{}")))["_t"], 0);
}

TEST(SealedRequest, OpeningChecksTheSenderAndWhatFollowsTheEnvelope) {
  const auto api_pair = crypto::generate_x25519_keypair();
  testing::ScopedEngineSettings settings(
      {{"CORVANE_API_SEAL_PUB", api_pair.public_key}, {"CORVANE_API_URL", "http://127.0.0.1:1"}});
  ScopedEnv development("CORVANE_ENV", std::nullopt);
  auto keys = api_seal_keys();
  auto seal_from = [&](const std::string& sender_secret) {
    return crypto::serialize_seal_envelope(*crypto::seal_envelope_from_key(sender_secret, keys->engine_public, "hi"));
  };
  const std::string good = seal_from(api_pair.secret);
  std::string near_epk = good;
  // Claim a sender one character off: even if it opened, it is not the API.
  auto epk_at = near_epk.find(api_pair.public_key);
  near_epk[epk_at] = near_epk[epk_at] == 'A' ? 'B' : 'A';
  struct Row {
    const char* name;
    bool marked;
    std::string body;
    std::optional<std::string> opened;  // none: "failed sender authentication" or another refusal
    std::string error;
  };
  const std::vector<Row> rows = {
      {"sealed by the API", true, good, "hi", ""},
      {"sealed but unmarked", false, good, "hi", ""},
      {"followed by a line break", true, good + "\r\n", "hi", ""},
      {"followed by another character", false, good + "x", good + "x", ""},
      {"followed by another character, marked", true, good + "x", std::nullopt,
       "the API marked the response sealed but it did not open"},
      {"another sender", true, seal_from(crypto::generate_x25519_keypair().secret), std::nullopt,
       "engine↔API response failed sender authentication"},
      {"epk one character off", true, near_epk, std::nullopt, "engine↔API response failed sender authentication"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = open_api_response_body(row.marked, row.body);
    if (row.opened) {
      ASSERT_TRUE(opened) << opened.error().display();
      EXPECT_EQ(*opened, *row.opened);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), AuthError::other(row.error));
    }
  }
}

TEST(SealedRequest, ProductionRefusesToSendWhatCannotBeSealed) {
  FakeProductApi api;
  api.start();
  // A pinned key that is no key: development sends in the clear, production refuses.
  testing::ScopedEngineSettings settings({{"CORVANE_API_URL", api.base_url()}, {"CORVANE_API_SEAL_PUB", "bogus"}});
  api.accept_unsealed_requests(true);
  api.route("POST", "/v1/echo", [](const testing::FakeApiRequest& request) {
    return FakeApiReply{.body = request.body, .seal = ReplySeal::Plain};
  });
  {
    ScopedEnv development("CORVANE_ENV", std::nullopt);
    auto sent = send_sealed_api_request({.method = "POST", .url = api.base_url() + "/v1/echo"}, R"({"a":1})");
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(json::parse(sent->body)->at("_b"), json::Value({{"a", 1}}));
  }
  ScopedEnv production("CORVANE_ENV", "production");
  auto refused = send_sealed_api_request({.method = "POST", .url = api.base_url() + "/v1/echo"}, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "engine→API request could not be sealed — refusing to send it in the clear (F-11)");
  EXPECT_EQ(api.requests_to("/v1/echo").size(), 1u);  // only the development request went out
}

TEST(SealedRequest, ProductionDoesNotTrustTheDevelopmentKey) {
  FakeProductApi api({.seal_keys = FakeProductApi::development_seal_keys()});
  api.add_account_key("key-dev-000001", "dev-user");
  api.start();
  testing::ScopedEngineSettings settings(api.engine_settings());
  ScopedEnv no_pin("CORVANE_API_SEAL_PUB", std::nullopt);
  {
    ScopedEnv development("CORVANE_ENV", std::nullopt);
    auto registered = register_engine(api.base_url(), "key-dev-000001", "e");
    ASSERT_TRUE(registered) << registered.error().display();
    EXPECT_EQ(registered->uid, "dev-user");
  }
  ScopedEnv production("CORVANE_ENV", "production");
  auto refused = register_engine(api.base_url(), "key-dev-000001", "e");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "engine→API request could not be sealed — refusing to send it in the clear (F-11)");
}

TEST(BrokerLinkGuards, OnlyProductionIsStrict) {
  const std::string h6 = "the broker URL http://b is not https:// (H-6)";
  const std::string h7 = "the registration returned no broker pin — the Welcome key would be trusted unchecked (H-7)";
  struct Row {
    std::optional<std::string> env;
    std::string url;
    std::string pin;
    std::optional<std::string> expected;
  };
  for (const auto& row : {
           Row{std::nullopt, "http://b", "", std::nullopt},
           Row{"production", "https://b", "pin", std::nullopt},
           Row{"production", "https://b", " \t", "refusing to serve: [\"" + h7 + "\"]"},
           Row{"production", "http://b", "", "refusing to serve: [\"" + h6 + "\", \"" + h7 + "\"]"},
       }) {
    ScopedEnv env("CORVANE_ENV", row.env);
    EXPECT_EQ(check_broker_link_guards(row.url, row.pin), row.expected);
  }
}

}  // namespace
}  // namespace corvane::account
