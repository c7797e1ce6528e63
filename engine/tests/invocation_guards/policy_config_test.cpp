#include "invocation/policy/policy_config.h"

#include <gtest/gtest.h>

#include "core/status_line.h"

namespace corvane::invocation {
namespace {

std::vector<std::string> messages(const ScopedLogCapture& capture, LogLevel level) {
  std::vector<std::string> out;
  for (const auto& entry : capture.entries()) {
    if (entry.level == level) out.push_back(entry.message);
  }
  return out;
}

json::Value domain(json::Value guardrails) { return json::Value{{"guardrails", std::move(guardrails)}}; }

std::vector<TargetKind> all_kinds() {
  std::vector<TargetKind> kinds;
  for (std::size_t code = 0; code < kTargetKindCount; ++code) kinds.push_back(static_cast<TargetKind>(code));
  return kinds;
}

TEST(GatewayPolicyConfig, DomainShapes) {
  ScopedLogCapture logs;
  EXPECT_TRUE(invocation::policy::load_gateway_policy_config(nullptr, nullptr).empty());
  EXPECT_TRUE(invocation::policy::load_gateway_policy_config(json::Value::object(), nullptr).empty());
  EXPECT_TRUE(invocation::policy::load_gateway_policy_config(json::Value{{"guardrails", "x"}}, nullptr).empty());
  EXPECT_TRUE(messages(logs, LogLevel::Warn).empty());
  EXPECT_TRUE(invocation::policy::load_gateway_policy_config(json::Value::array(), nullptr).empty());
  EXPECT_EQ(messages(logs, LogLevel::Warn),
            std::vector<std::string>{"gatewayPolicies: domain is not an object; using floor-only chains"});
}

TEST(GatewayPolicyConfig, MinimalGuardrailTakesEveryDefault) {
  auto policies =
      invocation::policy::load_gateway_policy_config(domain({{{"id", "g1"}, {"evaluator", "builtin:size-v1"}}, 5, {{"evaluator", "x"}}}),
                                 nullptr);
  ASSERT_EQ(policies.size(), 1u);
  policy::StagePolicy expected;
  expected.id = "g1";
  expected.evaluator = "builtin:size-v1";
  expected.classes = all_kinds();
  EXPECT_EQ(policies[0], expected);
  EXPECT_EQ(policies[0].stage, ChainStage::Input);
  EXPECT_EQ(policies[0].tier, 1);
  EXPECT_EQ(policies[0].mode, policy::PolicyMode::Sync);
  EXPECT_EQ(policies[0].action, GuardAction::Flag);
  EXPECT_TRUE(policies[0].fail_open);
  EXPECT_TRUE(policies[0].applies_to.is_any());
}

TEST(GatewayPolicyConfig, ClassesWarnPerUnknownElement) {
  struct Row {
    json::Value classes;
    std::optional<std::vector<TargetKind>> kinds;
    std::vector<std::string> warnings;
  };
  const std::vector<Row> rows = {
      {{"mcp", "connector", "bogus", 3},
       std::vector<TargetKind>{TargetKind::Mcp},
       {"gatewayPolicies: policy g unknown class connector; skipped", "gatewayPolicies: policy g unknown class bogus; skipped"}},
      {{"connector"},
       std::nullopt,
       {"gatewayPolicies: policy g unknown class connector; skipped", "gatewayPolicies: policy g has no known classes; skipped"}},
      {json::Value::array(), std::nullopt, {"gatewayPolicies: policy g has no known classes; skipped"}},
      {"mcp", std::nullopt, {"gatewayPolicies: policy g has no known classes; skipped"}},
      {{"hop", "model", "hop"}, std::vector<TargetKind>{TargetKind::Hop, TargetKind::Model, TargetKind::Hop}, {}},
  };
  for (const auto& row : rows) {
    ScopedLogCapture logs;
    auto policy = invocation::policy::parse_stage_policy({{"id", "g"}, {"evaluator", "e"}, {"classes", row.classes}});
    EXPECT_EQ(policy.has_value(), row.kinds.has_value()) << row.classes.dump();
    if (policy && row.kinds) {
      EXPECT_EQ(policy->classes, *row.kinds);
    }
    EXPECT_EQ(messages(logs, LogLevel::Warn), row.warnings) << row.classes.dump();
  }
}

TEST(GatewayPolicyConfig, FieldReaders) {
  struct Row {
    json::Value field;
    json::Value value;
    std::function<void(const policy::StagePolicy&)> check;
    std::vector<std::string> warnings;
  };
  const std::vector<Row> rows = {
      {"tier", 7, [](const policy::StagePolicy& p) { EXPECT_EQ(p.tier, 2); }, {}},
      {"tier", 0, [](const policy::StagePolicy& p) { EXPECT_EQ(p.tier, 0); }, {}},
      {"tier", -1, [](const policy::StagePolicy& p) { EXPECT_EQ(p.tier, 1); }, {}},
      {"tier", 1.5, [](const policy::StagePolicy& p) { EXPECT_EQ(p.tier, 1); }, {}},
      {"tier", "2", [](const policy::StagePolicy& p) { EXPECT_EQ(p.tier, 1); }, {}},
      {"mode", "sampled:0.25",
       [](const policy::StagePolicy& p) {
         EXPECT_EQ(p.mode, policy::PolicyMode::Sampled);
         EXPECT_FLOAT_EQ(p.sample_rate, 0.25F);
       },
       {}},
      {"mode", "sampled:1.5", [](const policy::StagePolicy& p) { EXPECT_EQ(p.mode, policy::PolicyMode::Sync); },
       {"gatewayPolicies: malformed sampled rate sampled:1.5; using sync"}},
      {"mode", "sampled:x", [](const policy::StagePolicy& p) { EXPECT_EQ(p.mode, policy::PolicyMode::Sync); },
       {"gatewayPolicies: malformed sampled rate sampled:x; using sync"}},
      {"mode", "sampled:", [](const policy::StagePolicy& p) { EXPECT_EQ(p.mode, policy::PolicyMode::Sync); },
       {"gatewayPolicies: malformed sampled rate sampled:; using sync"}},
      {"mode", "sampled:nan", [](const policy::StagePolicy& p) { EXPECT_EQ(p.mode, policy::PolicyMode::Sync); },
       {"gatewayPolicies: malformed sampled rate sampled:nan; using sync"}},
      {"mode", "Async", [](const policy::StagePolicy& p) { EXPECT_EQ(p.mode, policy::PolicyMode::Sync); }, {}},
      {"mode", "async", [](const policy::StagePolicy& p) { EXPECT_EQ(p.mode, policy::PolicyMode::Async); }, {}},
      {"action", "redact", [](const policy::StagePolicy& p) { EXPECT_EQ(p.action, GuardAction::Redact); }, {}},
      {"action", "Block", [](const policy::StagePolicy& p) { EXPECT_EQ(p.action, GuardAction::Flag); }, {}},
      {"failure", "closed", [](const policy::StagePolicy& p) { EXPECT_FALSE(p.fail_open); }, {}},
      {"failure", "Closed", [](const policy::StagePolicy& p) { EXPECT_TRUE(p.fail_open); }, {}},
      {"stage", "output", [](const policy::StagePolicy& p) { EXPECT_EQ(p.stage, ChainStage::Output); }, {}},
      {"appliesTo", "provenance:web", [](const policy::StagePolicy& p) { EXPECT_TRUE(p.applies_to.is_any()); },
       {"gatewayPolicies: policy g unparseable appliesTo provenance:web; ignored"}},
      {"appliesTo", 5, [](const policy::StagePolicy& p) { EXPECT_TRUE(p.applies_to.is_any()); }, {}},
  };
  for (const auto& row : rows) {
    ScopedLogCapture logs;
    json::Value entry = {{"id", "g"}, {"evaluator", "e"}};
    entry[row.field.get<std::string>()] = row.value;
    auto policy = invocation::policy::parse_stage_policy(entry);
    ASSERT_TRUE(policy) << row.value.dump();
    row.check(*policy);
    EXPECT_EQ(messages(logs, LogLevel::Warn), row.warnings) << row.value.dump();
  }
}

TEST(GatewayPolicyConfig, MissingEvaluatorWarnsOnceAndSkipsLaterWarnings) {
  ScopedLogCapture logs;
  EXPECT_FALSE(invocation::policy::parse_stage_policy({{"id", "g9"}, {"evaluator", 3}, {"classes", {"bogus"}}}));
  EXPECT_EQ(messages(logs, LogLevel::Warn), std::vector<std::string>{"gatewayPolicies: policy g9 has no evaluator; skipped"});
  EXPECT_TRUE(invocation::policy::parse_stage_policy({{"id", "g9"}, {"evaluator", ""}}));
}

TEST(GatewayPolicyConfig, SelectionsRestrictAndNotice) {
  json::Value guardrails = {
      {{"id", "g1"}, {"evaluator", "e"}}, {{"id", "g2"}, {"evaluator", "e"}}, {{"id", "g3"}, {"evaluator", "e"}}};
  {
    ScopedLogCapture logs;
    auto policies = invocation::policy::load_gateway_policy_config(domain(guardrails), {{"routes", {" g2 ", {{"id", "g2"}}, 7}}});
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies[0].id, "g2");
    EXPECT_EQ(messages(logs, LogLevel::Info),
              std::vector<std::string>{"gatewayPolicies: selections.routes restricts 3 authored guardrail(s) to 1 selected"});
  }
  for (const json::Value& selections : {json::Value(nullptr), json::Value{{"routes", json::Value::array()}}}) {
    ScopedLogCapture logs;
    EXPECT_EQ(invocation::policy::load_gateway_policy_config(domain(guardrails), selections).size(), 3u);
    EXPECT_TRUE(logs.entries().empty());
  }
}

Invocation invocation_with(TargetKind kind, std::string target_id, std::optional<std::string> node,
                           std::vector<Provenance> provenance) {
  Principal principal{"t1", "cli"};
  principal.node_id = std::move(node);
  auto invocation = Invocation::create(principal, kind, {std::move(target_id), "call"}, nullptr);
  invocation.provenance = std::move(provenance);
  return invocation;
}

TEST(PolicyMatcher, GrammarAndMatching) {
  auto provenance = invocation::policy::parse_policy_matcher("provenance:user|web|mcp|user");
  ASSERT_TRUE(provenance);
  EXPECT_EQ(provenance->selector(),
            policy::PolicyMatcher::Selector(policy::PolicyMatcher::ProvenanceKinds{
                {policy::ProvenanceKind::User, policy::ProvenanceKind::Mcp, policy::ProvenanceKind::User}}));
  EXPECT_FALSE(invocation::policy::parse_policy_matcher("provenance:web"));
  EXPECT_FALSE(invocation::policy::parse_policy_matcher("provenance:"));
  EXPECT_FALSE(invocation::policy::parse_policy_matcher("Target:mcp"));
  EXPECT_FALSE(invocation::policy::parse_policy_matcher(" target:mcp"));

  struct Row {
    std::string selector;
    Invocation invocation;
    bool matches;
  };
  const std::vector<Row> rows = {
      {"provenance:mcp|cell", invocation_with(TargetKind::Model, "m", {}, {Provenance::mcp("fs")}), true},
      {"provenance:mcp|cell", invocation_with(TargetKind::Model, "m", {}, {Provenance::connector("c")}), false},
      {"provenance:user", invocation_with(TargetKind::Model, "m", {}, {}), false},
      {"principal.node:review", invocation_with(TargetKind::Model, "m", "reviewer", {}), true},
      {"principal.node:review", invocation_with(TargetKind::Model, "m", "review", {}), true},
      {"principal.node:review", invocation_with(TargetKind::Model, "m", "rev", {}), false},
      {"principal.node:review", invocation_with(TargetKind::Model, "m", std::nullopt, {}), false},
      {"principal.nodeType:", invocation_with(TargetKind::Model, "m", "", {}), true},
      {"target:model:", invocation_with(TargetKind::Model, "role:chat", {}, {}), true},
      {"target:mcp:*", invocation_with(TargetKind::Mcp, "github", {}, {}), true},
      {"target:mcp:*", invocation_with(TargetKind::Model, "mcp:x", {}, {}), false},
      {"target:", invocation_with(TargetKind::Hop, "x", {}, {}), true},
      {"target:*", invocation_with(TargetKind::Fleet, "x", {}, {}), true},
  };
  for (const auto& row : rows) {
    auto matcher = invocation::policy::parse_policy_matcher(row.selector);
    ASSERT_TRUE(matcher) << row.selector;
    EXPECT_EQ(matcher->matches(row.invocation), row.matches) << row.selector;
  }
}

}  // namespace
}  // namespace corvane::invocation
