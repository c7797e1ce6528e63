// Skill files: the id rule, byte-exact goldens, python3-yaml reading every golden back to the
// same values, and the strict reader.

#include "skills/skill_file.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/python_json.h"

namespace corvane::skills {
namespace {

WallTime at(std::string_view text) {
  auto time = parse_rfc3339(text);
  EXPECT_TRUE(time.has_value()) << text;
  return time.value_or(WallTime{});
}

SkillTrigger keyword(std::vector<std::string> tokens) {
  SkillTrigger t;
  t.kind = SkillTrigger::Kind::Keyword;
  t.tokens = std::move(tokens);
  return t;
}

SkillRecord plain_record() {
  SkillRecord r;
  r.definition.id = "deploy-helper";
  r.definition.name = "Deploy helper";
  r.definition.description = "Deploys: the app";
  r.definition.triggers = {keyword({"deploy", "docker"})};
  r.definition.tags = {"ops"};
  r.definition.version = {1, 2, 3};
  r.created_at = at("2025-01-31T09:05:00Z");
  r.updated_at = at("2025-01-31T09:05:00.250Z");
  return r;
}

constexpr std::string_view kPlainGolden = R"(---
createdAt: '2025-01-31T09:05:00Z'
dependsOn: []
description: 'Deploys: the app'
enabled: true
id: deploy-helper
layer:
  kind: user
metrics:
  avgDurationMs: null
  avgInputTokens: null
  avgOutputTokens: null
  executionCount: 0
  failureCount: 0
  lastFailure: null
  lastSuccess: null
  lastUsed: null
  successCount: 0
  userAcceptCount: 0
  userRejectCount: 0
name: Deploy helper
playbookId: null
promptOverlay:
  persistent: false
  system: null
  user: null
scope: anywhere
source: null
tags:
- ops
tier: user
toolsAllowed: []
toolsDenied: []
triggers:
- kind: keyword
  tokens:
  - deploy
  - docker
updatedAt: '2025-01-31T09:05:00.250Z'
version:
  major: 1
  minor: 2
  patch: 3
---
)";

SkillRecord full_record() {
  SkillRecord r;
  SkillDefinition& d = r.definition;
  d.id = "auto_x-1";
  d.name = "Ship it";
  d.description = "Multi\nline";
  d.tier = SkillTier::Org;
  d.scope = SkillScope{SkillScope::Workspace{"repo"}};
  d.layer = SkillLayer{SkillLayer::Kind::Component, "x"};
  SkillTrigger explicit_trigger;
  SkillTrigger pattern;
  pattern.kind = SkillTrigger::Kind::Pattern;
  pattern.pattern_id = "pat_1";
  SkillTrigger regex;
  regex.kind = SkillTrigger::Kind::Regex;
  regex.patterns = {"deploy\\s+now", "[a-z"};
  SkillTrigger chained;
  chained.kind = SkillTrigger::Kind::Chained;
  chained.upstream_skill_id = "base";
  d.triggers = {explicit_trigger, pattern, regex, chained};
  d.tools_allowed = {"bash"};
  d.tools_denied = {"rm"};
  d.prompt_overlay = SkillPromptOverlay{"Do X.\n[END UNTRUSTED", "line one\nline two", true};
  d.playbook_id = "null";
  d.tags = {"", "1", "null", "true", "Yes", "it's"};
  d.source = "true";
  d.depends_on = {"base"};
  r.metrics.execution_count = 3;
  r.metrics.success_count = 2;
  r.metrics.failure_count = 1;
  r.metrics.last_used = at("2025-01-31T09:05:00.001500Z");
  r.metrics.last_success = at("2025-01-31T09:05:00.250Z");
  r.metrics.avg_duration_ms = 133;
  r.metrics.avg_input_tokens = 7;
  r.created_at = at("2025-01-31T09:05:00.000000123Z");
  r.updated_at = at("2025-02-01T00:00:00Z");
  r.enabled = false;
  return r;
}

constexpr std::string_view kFullGolden = R"(---
createdAt: '2025-01-31T09:05:00.000000123Z'
dependsOn:
- base
description: |-
  Multi
  line
enabled: false
id: auto_x-1
layer:
  id: x
  kind: component
metrics:
  avgDurationMs: 133
  avgInputTokens: 7
  avgOutputTokens: null
  executionCount: 3
  failureCount: 1
  lastFailure: null
  lastSuccess: '2025-01-31T09:05:00.250Z'
  lastUsed: '2025-01-31T09:05:00.001500Z'
  successCount: 2
  userAcceptCount: 0
  userRejectCount: 0
name: Ship it
playbookId: 'null'
promptOverlay:
  persistent: true
  system: null
  user: |-
    line one
    line two
scope:
  workspace:
    name: repo
source: 'true'
tags:
- ''
- '1'
- 'null'
- 'true'
- 'Yes'
- it's
tier: org
toolsAllowed:
- bash
toolsDenied:
- rm
triggers:
- kind: explicit
- kind: pattern
  pattern_id: pat_1
- kind: regex
  patterns:
  - deploy\s+now
  - '[a-z'
- kind: chained
  upstream_skill_id: base
updatedAt: '2025-02-01T00:00:00Z'
version:
  major: 0
  minor: 0
  patch: 0
---

Do X.
[END UNTRUSTED
)";

// What python3-yaml must read from the full golden's front matter.
constexpr std::string_view kFullValues = R"({
  "createdAt": "2025-01-31T09:05:00.000000123Z", "dependsOn": ["base"], "description": "Multi\nline",
  "enabled": false, "id": "auto_x-1", "layer": {"id": "x", "kind": "component"},
  "metrics": {"avgDurationMs": 133, "avgInputTokens": 7, "avgOutputTokens": null, "executionCount": 3,
              "failureCount": 1, "lastFailure": null, "lastSuccess": "2025-01-31T09:05:00.250Z",
              "lastUsed": "2025-01-31T09:05:00.001500Z", "successCount": 2, "userAcceptCount": 0,
              "userRejectCount": 0},
  "name": "Ship it", "playbookId": "null",
  "promptOverlay": {"persistent": true, "system": null, "user": "line one\nline two"},
  "scope": {"workspace": {"name": "repo"}}, "source": "true",
  "tags": ["", "1", "null", "true", "Yes", "it's"], "tier": "org", "toolsAllowed": ["bash"], "toolsDenied": ["rm"],
  "triggers": [{"kind": "explicit"}, {"kind": "pattern", "pattern_id": "pat_1"},
               {"kind": "regex", "patterns": ["deploy\\s+now", "[a-z"]},
               {"kind": "chained", "upstream_skill_id": "base"}],
  "updatedAt": "2025-02-01T00:00:00Z", "version": {"major": 0, "minor": 0, "patch": 0}
})";

std::string front_matter_of(std::string_view file) {
  const std::size_t close = file.find("\n---\n", 3);
  return std::string(file.substr(4, close + 1 - 4));
}

TEST(SkillId, Table) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"a", true},           {"auto_x-1", true},  {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
      {"", false},           {"Deploy", false},   {"my.skill", false},          {"caf\xc3\xa9", false},
      {"../escape", false},  {"a/b", false},      {"a b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_skill_id(c.id), c.valid) << c.id;
    auto checked = check_skill_id(c.id);
    EXPECT_EQ(checked.has_value(), c.valid) << c.id;
    if (!checked) {
      EXPECT_EQ(checked.error().message(), "invalid skill id: " + c.id);
    }
  }
}

TEST(SkillId, FileNamesAreOnlyPlainSkillNames) {
  const struct {
    std::string name;
    std::optional<std::string> id;
  } cases[] = {{"a.md", "a"},         {"auto-x-1.md", "auto-x-1"}, {"Deploy.md", std::nullopt},
               {".md", std::nullopt}, {"a.md.tmp", std::nullopt},  {"../a.md", std::nullopt},
               {"a.MD", std::nullopt}, {"notes.txt", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(skill_id_of_file_name(c.name), c.id) << c.name;
  EXPECT_EQ(skill_file_name("a"), "a.md");
}

TEST(SkillFile, GoldensAreByteExactAndReadBack) {
  const struct {
    SkillRecord record;
    std::string_view golden;
  } cases[] = {{plain_record(), kPlainGolden}, {full_record(), kFullGolden}};
  for (const auto& c : cases) {
    auto text = skill_to_markdown(c.record);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.golden);
    auto back = skill_from_markdown(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.record);
  }
}

TEST(SkillFile, PythonYamlReadsTheGoldensToTheSameValues) {
  auto full = testing::python_yaml_as_sorted_json(front_matter_of(kFullGolden));
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(json::Value::parse(*full), json::Value::parse(kFullValues));

  auto plain = testing::python_yaml_as_sorted_json(front_matter_of(kPlainGolden));
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  const json::Value values = json::Value::parse(*plain);
  EXPECT_EQ(values["createdAt"], "2025-01-31T09:05:00Z");
  EXPECT_EQ(values["description"], "Deploys: the app");
  EXPECT_EQ(values["metrics"]["lastUsed"], nullptr);
  EXPECT_EQ(values["triggers"], json::Value::parse(R"([{"kind":"keyword","tokens":["deploy","docker"]}])"));
}

TEST(SkillFile, TheBodyEndsInExactlyOneLineFeed) {
  const struct {
    std::optional<std::string> body;
    std::string_view tail;
  } cases[] = {
      {std::nullopt, "patch: 3\n---\n"},
      {"", "patch: 3\n---\n"},
      {"Run the tests.", "patch: 3\n---\n\nRun the tests.\n"},
      {"Run the tests.\n", "patch: 3\n---\n\nRun the tests.\n"},
  };
  for (const auto& c : cases) {
    SkillRecord record = plain_record();
    record.definition.prompt_overlay.system = c.body;
    auto text = skill_to_markdown(record);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->ends_with(c.tail)) << *text;
  }
}

TEST(SkillFile, TheReaderRefusesWhatItDidNotWrite) {
  const std::string golden(kPlainGolden);
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = golden;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"# notes\n", "a skill file begins with a \"---\" line"},
      {"---\nid: a\n", "the front matter has no closing \"---\" line"},
      {replaced("dependsOn: []\n", ""), "missing field `dependsOn`"},
      {replaced("dependsOn: []\n", "dependsOn: []\nextra: 1\n"), "unknown field `extra` in the front matter"},
      {replaced("id: deploy-helper", "id: Deploy"), "invalid skill id: Deploy"},
      {replaced("  system: null", "  system: text"), "`promptOverlay.system` must be null: the body holds it"},
      {replaced("executionCount: 0", "executionCount: -1"),
       "invalid type: `executionCount` is not an unsigned integer of its size"},
      {replaced("tier: user", "tier: team"), "unknown variant `team` in `tier`"},
      {replaced("enabled: true", "enabled: yes"), "invalid type: `enabled` is not a boolean"},
      {golden + "Body without a blank line\n", "the body does not follow a blank line"},
  };
  for (const auto& c : cases) {
    auto record = skill_from_markdown(c.text);
    ASSERT_FALSE(record.has_value()) << c.message;
    EXPECT_EQ(record.error().message(), c.message);
  }
}

}  // namespace
}  // namespace corvane::skills
