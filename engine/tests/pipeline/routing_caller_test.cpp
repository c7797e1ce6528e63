// The routing caller as the complexity gate's analyzer: what reaches the model client and how
// failures come back.

#include "pipeline/routing_caller.h"

#include <gtest/gtest.h>

#include "flow/complexity_call.h"
#include "support/scripted_model_client.h"

namespace corvane::pipeline {
namespace {

TEST(RoutingCaller, SendsOneUserMessageWithTheSystemPrompt) {
  testing::ScriptedModelClient client;
  client.on_complete = [](const testing::ScriptedCall& call) { return Result<std::string>("reply for " + call.model); };
  auto reply = routing_caller_call(client, "complexityAnalyzer", "system text", "user text");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "reply for complexityAnalyzer");
  auto calls = client.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "complete");
  EXPECT_EQ(calls[0].system, "system text");
  EXPECT_FALSE(calls[0].json);
  EXPECT_EQ(calls[0].messages, 1u);
}

TEST(RoutingCaller, AFailureBecomesItsDisplayText) {
  testing::ScriptedModelClient client;
  client.on_complete = [](const testing::ScriptedCall&) { return Result<std::string>(fail(EngineError::ai("model offline"))); };
  auto reply = routing_caller_call(client, "complexityAnalyzer", "s", "u");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "AI error: model offline");
}

TEST(RoutingCaller, ServesAsTheComplexityAnalyzer) {
  auto client = std::make_shared<testing::ScriptedModelClient>();
  client->on_complete = [](const testing::ScriptedCall&) {
    return Result<std::string>(R"(Here: {"score": 0.8, "rationale": "several services"})");
  };
  flow::ComplexityGateConfig gate;
  gate.analyzer_model = "complexityAnalyzer";
  gate.analyzer = routing_caller_invoker(client);
  auto assessment = flow::assess_request_complexity(gate, "move everything to the new cluster", std::nullopt);
  EXPECT_FLOAT_EQ(assessment.score, 0.8f);
  EXPECT_TRUE(assessment.plan);
  EXPECT_EQ(assessment.explanation, "several services · via analyzer model");
  auto calls = client->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].model, "complexityAnalyzer");
  EXPECT_EQ(calls[0].system, std::string(flow::kComplexityAnalyzerPrompt));
}

}  // namespace
}  // namespace corvane::pipeline
