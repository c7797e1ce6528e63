// The routing caller and the pipeline's shared caller over it: what reaches the model client,
// how replies and failures come back, and that concurrent calls stay apart.

#include "pipeline/execution/routing_caller.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scripted_model_client.h"

namespace corvane::pipeline {
namespace {

TEST(RoutingCaller, SendsOneUserMessageWithTheSystemPrompt) {
  corvane::testing::ScriptedModelClient client;
  client.on_complete = [](const corvane::testing::ScriptedCall& call) { return Result<std::string>("reply for " + call.model); };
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
  corvane::testing::ScriptedModelClient client;
  client.on_complete = [](const corvane::testing::ScriptedCall&) { return Result<std::string>(fail(EngineError::ai("model offline"))); };
  auto reply = routing_caller_call(client, "complexityAnalyzer", "s", "u");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "AI error: model offline");
}

TEST(RoutedModelCaller, PassesEmptyTextsOnAndReturnsRepliesUnchanged) {
  auto client = std::make_shared<corvane::testing::ScriptedModelClient>();
  client->on_complete = [](const corvane::testing::ScriptedCall&) { return Result<std::string>(" \n\t "); };
  const RoutedModelCaller caller(client);
  auto reply = caller.call("planOrchestrator", "", "");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, " \n\t ") << "a blank reply is the stage's to judge";
  auto calls = client->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].model, "planOrchestrator");
  EXPECT_EQ(calls[0].system, std::optional<std::string>("")) << "an empty system prompt is sent, not left out";
  EXPECT_EQ(calls[0].messages, 1u);
  EXPECT_EQ(calls[0].last_content, "");
}

TEST(RoutedModelCaller, FailuresComeBackAsTheirDisplayText) {
  const struct {
    EngineError error;
    std::string text;
  } cases[] = {
      {EngineError::planning_credit_exhausted(), "planning credit exhausted"},
      {EngineError::ai("bound model missing"), "AI error: bound model missing"},
  };
  for (const auto& c : cases) {
    auto client = std::make_shared<corvane::testing::ScriptedModelClient>();
    client->on_complete = [&](const corvane::testing::ScriptedCall&) { return Result<std::string>(fail(c.error)); };
    auto reply = RoutedModelCaller(client).call("summarizer", "s", "u");
    ASSERT_FALSE(reply) << c.text;
    EXPECT_EQ(reply.error(), c.text);
    EXPECT_EQ(client->calls().size(), 1u) << "no retry";
  }
}

TEST(RoutedModelCaller, ConcurrentCallsOnOneHandleGetTheirOwnReplies) {
  auto client = std::make_shared<corvane::testing::ScriptedModelClient>();
  client->on_complete = [](const corvane::testing::ScriptedCall& call) {
    return Result<std::string>(call.model + " answers " + call.last_content);
  };
  const RoutedModelCaller caller(client);
  constexpr int kThreads = 8;
  std::vector<std::string> replies(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i, copy = caller] {
        for (int round = 0; round < 20; ++round) {
          auto reply = copy.call("role" + std::to_string(i), "system", "question " + std::to_string(i));
          if (!reply || *reply != "role" + std::to_string(i) + " answers question " + std::to_string(i)) return;
        }
        replies[i] = "ok";
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(replies[i], "ok") << i;
  EXPECT_EQ(client->calls().size(), 8u * 20u);
}

}  // namespace
}  // namespace corvane::pipeline
