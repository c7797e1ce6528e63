/*
 * Gives the registry without skills its refusals and a minimal definition.
 */
#include "skills/skill_registry.h"

namespace corvane::skills {

std::optional<std::string> NoSkillRegistry::auto_skill_refusal_reason(const memory::BehaviorPattern&) const {
  return std::string("skills are not available in this build");
}

// Fills in only the id and name, both from the pattern's id; a caller that asks the gate first is
// refused before it gets here.
SkillDefinition NoSkillRegistry::build_auto_skill_from_pattern(const memory::BehaviorPattern& pattern) const {
  SkillDefinition definition;
  definition.id = pattern.id;
  definition.name = pattern.id;
  return definition;
}

Result<SkillRecord> NoSkillRegistry::upsert_skill(SkillDefinition definition) {
  return fail(EngineError::internal("skill " + definition.id + " not stored: skills are not available in this build"));
}

}  // namespace corvane::skills
