#include "serve/control/engine_control_plane.h"

#include <gtest/gtest.h>

#include "account/credit.h"
#include "core/seams.h"
#include "support/fake_product_api.h"

namespace corvane::serve::control {
namespace {

using link::ControlOutcome;
using testing::FakeApiReply;

constexpr const char* kOffline = " (offline — resolvable with zero backend)";

class ControlPlaneCredit : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.add_account_key("key-credit-1", "user-1");
    api_.start();
    settings_.emplace(api_.engine_settings());
  }

  ControlOutcome credit() { return EngineControlPlane(ControlPlaneDeps{}).run_command("credit", "ignored", ""); }

  testing::FakeProductApi api_;
  std::optional<testing::ScopedEngineSettings> settings_;
  ScopedEnv no_production_{"CORVANE_ENV", std::nullopt};
  ScopedEnv key_{"CORVANE_KEY", "key-credit-1"};
};

TEST_F(ControlPlaneCredit, BalanceRepliesAndFailures) {
  struct Case {
    FakeApiReply reply;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {FakeApiReply{200, R"({"balanceMicroUsd": 12345678, "reservedMicroUsd": 2345678, "provider": "p"})"},
       "credit: $10.00 available", true},
      {FakeApiReply{200, R"({"balanceMicroUsd": 500000, "reservedMicroUsd": 2000000, "expiresAt": null})"},
       "credit: $-1.50 available", true},
      {FakeApiReply{200, R"([1000000, 0, "p", "2030-01-01"])"}, "credit: $1.00 available", true},
      {FakeApiReply{200, R"({"balanceMicroUsd": 12345678})"},
       std::string("credit: network error: missing field `reservedMicroUsd`") + kOffline, false},
      {FakeApiReply{200, R"({"balanceMicroUsd": 1.5, "reservedMicroUsd": 0})"}, "", false},
      {FakeApiReply{200, R"({"balanceMicroUsd": 1, "reservedMicroUsd": 0, "provider": null})"}, "", false},
      {FakeApiReply{200, R"({"balanceMicroUsd": 1, "reservedMicroUsd": 0} x)"}, "", false},
      {FakeApiReply::error(401, "unknown key"), std::string("credit: server returned 401") + kOffline, false},
  };
  for (const auto& c : cases) {
    api_.set_credit_reply(c.reply);
    auto reply = credit();
    EXPECT_EQ(reply.ok, c.ok) << c.reply.body << " → " << reply.text;
    EXPECT_FALSE(reply.data);
    if (!c.text.empty()) {
      EXPECT_EQ(reply.text, c.text) << c.reply.body;
    } else {
      EXPECT_TRUE(reply.text.starts_with("credit: network error: ") && reply.text.ends_with(kOffline)) << reply.text;
    }
  }
  auto seen = api_.requests_to("/v1/credit/balance");
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("X-Corvane-Key"), "key-credit-1");
  EXPECT_EQ(seen[0].header("X-Corvane-Engine-Seal"), "v1");
}

TEST_F(ControlPlaneCredit, NoCredentialSendsNothing) {
  ScopedEnv no_key("CORVANE_KEY", std::nullopt);
  EXPECT_EQ(credit(), (ControlOutcome{std::string("credit: not signed in (run `corvane login` or set CORVANE_KEY)") + kOffline,
                                      std::nullopt, false}));
  EXPECT_TRUE(api_.requests_to("/v1/credit/balance").empty());
}

TEST_F(ControlPlaneCredit, TrailingSlashesOfTheBaseCollapse) {
  EXPECT_EQ(account::credit_balance_url("///"), "/v1/credit/balance");
  EXPECT_EQ(account::credit_balance_url("https://api.test/x//"), "https://api.test/x/v1/credit/balance");
  api_.set_credit_reply(FakeApiReply{200, R"({"balanceMicroUsd": 0, "reservedMicroUsd": 0})"});
  ScopedEnv slashes("CORVANE_API_URL", api_.base_url() + "///");
  EXPECT_EQ(credit(), (ControlOutcome{"credit: $0.00 available", std::nullopt, true}));
  EXPECT_EQ(api_.requests_to("/v1/credit/balance").size(), 1u);
  ScopedEnv only_slashes("CORVANE_API_URL", "///");
  auto reply = credit();
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("credit: network error: ")) << reply.text;
}

}  // namespace
}  // namespace corvane::serve::control
