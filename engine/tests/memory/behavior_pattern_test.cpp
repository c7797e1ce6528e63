#include "memory/behavior_pattern.h"

#include <gtest/gtest.h>

#include "memory/memory_orchestrator.h"

namespace corvane::memory {
namespace {

TEST(CanonicalTriggerKey, WordsSortedDeduplicatedWithoutStopWords) {
  struct Case {
    std::string text;
    std::string key;
  };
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
  std::string long_id(90, 's');
  EXPECT_EQ(describe_pattern_action({PatternAction::ApplySkill{long_id}}), "Auto-skill: " + long_id);
  // Characters, not bytes: 61 two-byte letters keep 60.
  std::string accents;
  for (int i = 0; i < 61; ++i) accents += "é";
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "é";
  EXPECT_EQ(describe_pattern_action({PatternAction::HintAgent{accents}}), "Hint: " + sixty);
}

TEST(EmptyMemoryOrchestrator, HoldsNothingAndServesAsTheBundlesFactory) {
  auto made = memory_orchestrator_factory()();
  auto memory = as_learning_memory(made);
  ASSERT_NE(memory, nullptr);
  memory->push_working_memory("cli", WorkingMemoryItem{"t", "c", std::nullopt, {}, kWorkingItemPattern});
  MemoryEpisode episode;
  episode.actions.push_back({PatternAction::HintAgent{"use four words here"}});
  EXPECT_TRUE(memory->observe_turn_patterns(episode).empty());
  EXPECT_TRUE(memory->list_behavior_patterns().empty());
  EXPECT_TRUE(memory->list_playbooks().empty());
  EXPECT_EQ(memory->render_semantic_facts("proj_00000000"), "");
  EXPECT_TRUE(memory->save_behavior_patterns().has_value());
  EXPECT_EQ(as_learning_memory(published_config::state::empty_memory_orchestrator_factory()()), nullptr);
}

}  // namespace
}  // namespace corvane::memory
