/*
 * Pins the exact text of two string builders: the key that lets differently worded requests count
 * as one trigger, and the one-line label of a pattern's action.
 */
#include "memory/behavior_pattern.h"

#include <gtest/gtest.h>

namespace corvane::memory {
namespace {

TEST(CanonicalTriggerKey, WordsSortedDeduplicatedWithoutStopWords) {
  struct Case {
    std::string text;
    std::string key;
  };
  // In the first case "Please", "the" and "in" fall away and the rest sorts to "failing fix parser
  // tests", so the second wording gets the same key.
  const std::vector<Case> cases = {
      {"Please fix the failing tests in the parser!", "failing fix parser tests"},
      {"fix failing parser tests", "failing fix parser tests"},
      {"Could you, please?", ""},
      {"", ""},
      {"Ünïcode Straße 2", "2 straße ünïcode"},
      {"deploy deploy DEPLOY now", "deploy now"},
      {"a-b_c", "b c"},  // "a" is a stop word; "-" and "_" separate words
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_trigger_key(c.text), c.key) << c.text;
}

TEST(DescribePatternAction, LabelsEachKindAndCutsLongTextsAtSixtyCharacters) {
  std::string long_text(100, 'x');
  EXPECT_EQ(describe_pattern_action({PatternAction::AppendInstruction{long_text}}),
            "Auto-add: " + std::string(60, 'x'));
  EXPECT_EQ(describe_pattern_action({PatternAction::InvokeTool{"lint", json::Value::object()}}), "Auto-call: lint");
  // An id is not cut like free text: all 90 characters stay, since a shortened one would no longer
  // name the skill.
  std::string long_id(90, 's');
  EXPECT_EQ(describe_pattern_action({PatternAction::ApplySkill{long_id}}), "Auto-skill: " + long_id);
  // Characters, not bytes: 61 two-byte letters keep 60.
  std::string accents;
  for (int i = 0; i < 61; ++i) accents += "é";
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "é";
  EXPECT_EQ(describe_pattern_action({PatternAction::HintAgent{accents}}), "Hint: " + sixty);
}

}  // namespace
}  // namespace corvane::memory
