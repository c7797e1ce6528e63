// Trigger matching and the layer filter, as tables over small records.

#include "skills/skill_matching.h"

#include <gtest/gtest.h>

namespace corvane::skills {
namespace {

SkillTrigger matching_keyword(std::vector<std::string> tokens) {
  SkillTrigger t;
  t.kind = SkillTrigger::Kind::Keyword;
  t.tokens = std::move(tokens);
  return t;
}

SkillTrigger regex(std::vector<std::string> patterns) {
  SkillTrigger t;
  t.kind = SkillTrigger::Kind::Regex;
  t.patterns = std::move(patterns);
  return t;
}

SkillRecord skill(std::string id, std::vector<SkillTrigger> triggers, SkillLayer layer = {}) {
  SkillRecord r;
  r.definition.id = std::move(id);
  r.definition.triggers = std::move(triggers);
  r.definition.layer = std::move(layer);
  return r;
}

std::optional<SkillMatch> match_one(const SkillRecord& record, std::string_view text) {
  auto matches = match_skills(std::span(&record, 1), text, std::nullopt, {}, std::nullopt);
  if (matches.empty()) return std::nullopt;
  return matches.front();
}

TEST(SkillMatching, KeywordAndRegexTriggers) {
  const struct {
    SkillTrigger trigger;
    std::string text;
    std::optional<SkillMatch> expected;
  } cases[] = {
      {matching_keyword({"deploy", "Docker", "k8s"}), "Please DEPLOY it with docker",
       SkillMatch{"s", "keyword", "matched 2/3 keyword(s)", 2.0F / 3.0F}},
      {matching_keyword({"deploy", "deploy", "rollback"}), "deploy now", SkillMatch{"s", "keyword", "matched 1/2 keyword(s)", 0.5F}},
      {matching_keyword({"x", "y", "z"}), "x", std::nullopt},
      {matching_keyword({"c++"}), "I write c++ daily", std::nullopt},
      {matching_keyword({"with"}), "go with it", std::nullopt},
      {matching_keyword({}), "anything", std::nullopt},
      {regex({"Deploy"}), "Deploy now", std::nullopt},
      {regex({"deploy\\s+now"}), "Deploy  now", SkillMatch{"s", "regex", "regex `deploy\\s+now` matched", 0.8F}},
      {regex({"(unclosed", "now$"}), "deploy now", SkillMatch{"s", "regex", "regex `now$` matched", 0.8F}},
      {regex({"caf\xc3\xa9"}), "CAF\xc3\x89 open", SkillMatch{"s", "regex", "regex `caf\xc3\xa9` matched", 0.8F}},
  };
  for (const auto& c : cases) EXPECT_EQ(match_one(skill("s", {c.trigger}), c.text), c.expected) << c.text;
}

TEST(SkillMatching, ExplicitPatternAndChainedTriggers) {
  SkillTrigger explicit_trigger;
  SkillTrigger pattern;
  pattern.kind = SkillTrigger::Kind::Pattern;
  pattern.pattern_id = "pat_1";
  SkillTrigger chained;
  chained.kind = SkillTrigger::Kind::Chained;
  chained.upstream_skill_id = "s";
  const std::vector<SkillRecord> skills = {skill("s", {explicit_trigger}), skill("p", {pattern}),
                                           skill("c", {chained})};
  const std::vector<std::string> patterns = {"pat_1"};
  EXPECT_EQ(match_skills(skills, "x", std::string("s"), patterns, std::nullopt),
            (std::vector<SkillMatch>{{"s", "explicit", "user invoked explicitly", 1.0F},
                                     {"p", "pattern", "behavior pattern pat_1 matched", 0.85F}}));
  EXPECT_TRUE(match_skills(skills, "x", std::string("S"), {}, std::nullopt).empty());
}

TEST(SkillMatching, TheFirstFiringTriggerWinsAndOrderIsByScoreThenSnapshot) {
  const std::vector<SkillRecord> skills = {
      skill("first-half", {matching_keyword({"deploy", "rollback"}), regex({"deploy"})}),
      skill("regex", {regex({"deploy"})}),
      skill("nine-tenths", {matching_keyword({"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "zz"})}),
      skill("second-regex", {regex({"now"})}),
  };
  auto matches = match_skills(skills, "deploy now a1 a2 a3 a4 a5 a6 a7 a8 a9", std::nullopt, {}, std::nullopt);
  std::vector<std::pair<std::string, float>> order;
  for (const auto& m : matches) order.emplace_back(m.skill_id, m.score);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, float>>{
                       {"nine-tenths", 0.9F}, {"regex", 0.8F}, {"second-regex", 0.8F}, {"first-half", 0.5F}}));
}

TEST(SkillMatching, LayersAndTheEnabledFlag) {
  using Kind = SkillLayer::Kind;
  const std::vector<SkillLayerRef> active = {{Kind::Component, "x"}, {Kind::Agent, "cli"}};
  const struct {
    SkillLayer layer;
    bool active;
  } cases[] = {
      {{Kind::User, ""}, true},           {{Kind::Product, ""}, true},     {{Kind::Component, "x"}, true},
      {{Kind::Component, "y"}, false},    {{Kind::Component, "X"}, false}, {{Kind::Agent, "cli"}, true},
      {{Kind::Agent, "x"}, false},        {{Kind::Subagent, "x"}, false},  {{Kind::Subagent, "cli"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skill_layer_active(c.layer, active), c.active) << c.layer.id;
    const SkillRecord record = skill("s", {regex({"go"})}, c.layer);
    EXPECT_EQ(match_skills(std::span(&record, 1), "go", std::nullopt, {}, active).size(), c.active ? 1u : 0u);
    EXPECT_EQ(match_skills(std::span(&record, 1), "go", std::nullopt, {}, std::nullopt).size(), 1u);
  }
  SkillRecord disabled = skill("off", {regex({"go"})});
  disabled.enabled = false;
  EXPECT_TRUE(match_skills(std::span(&disabled, 1), "go", std::nullopt, {}, std::nullopt).empty());
}

}  // namespace
}  // namespace corvane::skills
