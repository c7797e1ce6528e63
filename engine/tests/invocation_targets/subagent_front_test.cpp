// The sub-agent front through the real gateway: the invocation it sends, how it reads the
// reply, and the errors of denials and failures.

#include <gtest/gtest.h>

#include "invocation/gateway/direct.h"
#include "invocation/gateway/subagent_front.h"
#include "invocation/gateway/subagent_target.h"
#include "invocation_gateway/gateway_fixtures.h"

namespace corvane::invocation::testing {
namespace {

using targets::Selection;
using targets::SubAgentRequest;

// The scripted target returns whatever answer holds when it is called, so a test can build the
// gateway once and change the reply between calls.
struct SubAgentFrontTest : ::testing::Test {
  GatewayFixture fixture;
  std::mutex mutex;
  std::vector<Invocation> seen;  // guarded by mutex
  InvocationOutcome answer;

  // The target has to be registered before the gateway is built from the fixture. The handler
  // captures this, so the gateway must not be used after the test object is gone.
  std::shared_ptr<gateway::GlobalGateway> build() {
    targets::register_invocation_target(
        fixture.targets, std::make_shared<ScriptedTarget>(TargetKind::Subagent, [this](const Invocation& invocation, std::stop_token) {
          std::lock_guard lock(mutex);
          seen.push_back(invocation);
          return answer;
        }));
    return fixture.build();
  }
};

TEST_F(SubAgentFrontTest, ATaskOnlyRequestIsSentWithNullsAndNoGrants) {
  // The reply is produced with the library's own writer, so this test covers the reader and the
  // writer as a pair.
  answer = ok_outcome(targets::selection_to_json(targets::builtin_generic_selection()));
  targets::GatewayHandle handle{build(), RunMode::Headless};
  auto selection = gateway::select_subagent_via_gateway(SubAgentRequest{"summarise the diff"}, handle, "thread-7",
                                                        std::string("pln_1"), std::nullopt);
  ASSERT_TRUE(selection) << selection.error().message();
  EXPECT_EQ(*selection, targets::builtin_generic_selection());
  // Exactly one invocation may arrive: the front neither repeats the call nor sends anything
  // besides it.
  ASSERT_EQ(seen.size(), 1u);
  const Invocation& invocation = seen.front();
  EXPECT_EQ(invocation.kind, TargetKind::Subagent);
  EXPECT_EQ(invocation.target, (TargetRef{"resolve", "resolve"}));
  // Unset fields are sent rather than dropped: optional ones as null, grants as an empty array. A
  // target can thus count on all five keys.
  EXPECT_EQ(invocation.payload, (json::Value{{"task", "summarise the diff"},
                                             {"expectedResult", nullptr},
                                             {"grants", json::Value::array()},
                                             {"parentDomain", nullptr},
                                             {"preferredGroup", nullptr}}));
  EXPECT_EQ(invocation.principal.thread_id, "thread-7");
  EXPECT_EQ(invocation.principal.agent_ref, "cli");
  // The plan id passes through unchanged and the absent node id stays absent; nothing is filled in
  // for it.
  EXPECT_EQ(invocation.principal.plan_id, std::optional<std::string>("pln_1"));
  EXPECT_EQ(invocation.principal.node_id, std::nullopt);
  // The run mode comes from the gateway handle, as the call itself has no argument for it.
  EXPECT_EQ(invocation.principal.run_mode, RunMode::Headless);
}

TEST_F(SubAgentFrontTest, RepliesAndTheirDecoding) {
  targets::GatewayHandle handle{build()};
  // This reply mixes the accepted forms on purpose: the scores 1 and 0 are integers, and one near
  // miss is an object while the other is an array.
  const json::Value full = {{"specialistId", "sa.code.rust"}, {"publicId", "spc_1"}, {"operationClass", "code"},
                            {"score", 1},                     {"fallback", false},  {"nearMisses", json::Value::array({
                                                                                         {{"specialistId", "sa.x"}, {"publicId", "p"}, {"score", 0.5}},
                                                                                         json::Value::array({"sa.y", "q", 0}),
                                                                                     })}};
  Selection expected{"sa.code.rust", "spc_1", "code", 1.0f, false, {{"sa.x", "p", 0.5f}, {"sa.y", "q", 0.0f}}};
  json::Value no_misses = full;
  no_misses.erase("nearMisses");
  json::Value fallback_text = full;
  // The text "true" stands in for the boolean, to show that the reader does not convert it.
  fallback_text["fallback"] = "true";
  json::Value extra = full;
  extra["ranking"] = "ignored";

  struct Row {
    std::string name;
    json::Value result;
    // Empty for a row that must fail; error then holds the complete message, not a prefix.
    std::optional<Selection> selection;
    std::string error;
  };
  // Unlisted keys are ignored, but every listed one is required, nearMisses included. The array
  // form needs all six elements in field order. An error inside a near miss names the inner field
  // first and then the field that holds it.
  const std::vector<Row> rows = {
      {"object with an integer score", full, expected, ""},
      {"unlisted keys", extra, expected, ""},
      {"six-element array", json::Value::array({"sa.code.rust", "spc_1", "code", 1, false, full["nearMisses"]}), expected, ""},
      {"missing nearMisses", no_misses, std::nullopt, "subagent selection decode: missing field `nearMisses`"},
      {"fallback as a string", fallback_text, std::nullopt,
       "subagent selection decode: invalid type: string \"true\", expected a boolean for field `fallback`"},
      {"near miss without a score", {{"specialistId", "s"}, {"publicId", ""}, {"operationClass", "c"}, {"score", 0},
                                     {"fallback", true}, {"nearMisses", {{{"specialistId", "a"}, {"publicId", "b"}}}}},
       std::nullopt, "subagent selection decode: missing field `score` for field `nearMisses`"},
      {"five-element array", json::Value::array({"s", "p", "c", 1, false}), std::nullopt,
       "subagent selection decode: invalid length 5, expected struct Selection with 6 elements"},
  };
  for (const Row& row : rows) {
    answer = ok_outcome(row.result);
    auto selection = gateway::select_subagent_via_gateway(SubAgentRequest{"t"}, handle, "thread-1", std::nullopt, std::nullopt);
    if (row.selection) {
      ASSERT_TRUE(selection) << row.name << ": " << selection.error().message();
      EXPECT_EQ(*selection, *row.selection) << row.name;
    } else {
      ASSERT_FALSE(selection) << row.name;
      // A reply that cannot be read is an Internal error, even though the invocation itself was
      // answered Ok.
      EXPECT_EQ(selection.error().kind(), EngineError::Kind::Internal) << row.name;
      EXPECT_EQ(selection.error().message(), row.error) << row.name;
    }
  }
}

TEST_F(SubAgentFrontTest, FailureOutcomes) {
  targets::GatewayHandle handle{build()};
  // The denial is empty unless given, which makes it possible to build a Denied outcome without
  // one.
  auto outcome = [](OutcomeVariant variant, json::Value detail, std::optional<Denial> denial = std::nullopt) {
    InvocationOutcome out;
    out.variant = variant;
    out.detail = std::move(detail);
    out.denial = std::move(denial);
    return out;
  };
  // A Denied outcome without a denial still gives a full sentence, with "unknown" as the rule,
  // "denied" as the reason and empty guidance. For the other variants the detail is used only if
  // it is a string: {"detail", 5} gives the fixed text, just like a timeout without detail.
  const std::vector<std::pair<InvocationOutcome, std::string>> rows = {
      {outcome(OutcomeVariant::Denied, json::Value()), "unknown: denied \u2014 "},
      {outcome(OutcomeVariant::Denied, json::Value(), Denial{"plugin:p1", "no delegation", "ask the owner"}),
       "plugin:p1: no delegation \u2014 ask the owner"},
      {outcome(OutcomeVariant::Timeout, json::Value()), "subagent selection failed"},
      {outcome(OutcomeVariant::CircuitOpen, {{"detail", 5}}), "subagent selection failed"},
      {outcome(OutcomeVariant::Error, {{"detail", "subagent request decode: missing field `task`"}}),
       "subagent request decode: missing field `task`"},
  };
  for (const auto& [answered, text] : rows) {
    answer = answered;
    auto selection = gateway::select_subagent_via_gateway(SubAgentRequest{"t"}, handle, "thread-1", std::nullopt, std::nullopt);
    ASSERT_FALSE(selection) << text;
    EXPECT_EQ(selection.error().message(), text);
  }
}

// Uses the real target in place of the scripted one, with no selector and no embedding provider.
// The generic selection must arrive as a value, since falling back is not an error.
TEST(SubAgentFrontEndToEnd, TheTargetsFallbackIsASuccess) {
  GatewayFixture fixture;
  gateway::DirectRoutes no_embeddings;
  targets::register_invocation_target(fixture.targets,
                                      std::make_shared<gateway::SubAgentTarget>(nullptr, targets::MinimumScores{}, no_embeddings));
  targets::GatewayHandle handle{fixture.build()};
  // Fills all five request fields, so their encoding by the front and decoding by the target are
  // exercised together.
  auto selection = gateway::select_subagent_via_gateway(SubAgentRequest{"t", "r", {"fs:read"}, "code", "g"}, handle,
                                                        "thread-e2e", std::nullopt, std::nullopt);
  ASSERT_TRUE(selection) << selection.error().message();
  EXPECT_EQ(*selection, targets::builtin_generic_selection());
}

}  // namespace
}  // namespace corvane::invocation::testing
