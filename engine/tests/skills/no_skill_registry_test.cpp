/*
 * Checks the registry that keeps no skills: selection is empty, recording returns false and an
 * upsert fails, while a save succeeds.
 */
#include "skills/skill_registry.h"

#include <gtest/gtest.h>

namespace corvane::skills {
namespace {

TEST(NoSkillRegistry, SelectsNothingRecordsNothingAndRefusesEveryAutomaticSkill) {
  NoSkillRegistry registry;
  EXPECT_EQ(registry.select_skills_for_turn("deploy it with docker", "model", "cli"), SkillSelection{});
  EXPECT_FALSE(registry.record_skill_execution({{"a"}, true, 0}));
  // The pattern has an id, an active stage and an action, so the refusal is not owed to an
  // unfinished pattern.
  memory::BehaviorPattern pattern;
  pattern.id = "pat_1";
  pattern.stage = memory::PatternStage::Active;
  pattern.action = {memory::PatternAction::InvokeTool{"lint", json::Value::object()}};
  EXPECT_TRUE(registry.auto_skill_refusal_reason(pattern).has_value());
  EXPECT_FALSE(registry.upsert_skill(registry.build_auto_skill_from_pattern(pattern)).has_value());
  EXPECT_FALSE(registry.get_skill("pat_1").has_value());
  EXPECT_TRUE(registry.save_skill().has_value());
}

}  // namespace
}  // namespace corvane::skills
