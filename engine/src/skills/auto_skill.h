#pragma once
// Skills learned from behaviour patterns: the gate that refuses to fossilise a pattern that
// is contested, unverified or weak, and the builder that turns an accepted pattern into a
// skill definition whose one trigger is that pattern. Both are pure and safe from any thread;
// the builder does not ask the gate, callers do.

#include <optional>
#include <string>

#include "memory/behavior_pattern.h"
#include "skills/skill_record.h"

namespace corvane::skills {

// Co-occurrence confidence a pattern needs before it may become a skill (inclusive).
inline constexpr float kAutoSkillConfidence = 0.75F;

// Why the pattern must not become a skill, the first that applies of: a chain action, any
// rejection, no acceptance, a confidence below `kAutoSkillConfidence`; none when it may.
std::optional<std::string> auto_skill_refusal_reason(const memory::BehaviorPattern& pattern);

// "auto-{first three words of the trigger key}-{6 hex digits of SHA-256(key "::" id)}", kept
// to "-", a-z and 0-9, cut at 60 characters, trailing dashes removed: the same pattern always
// gives the same id, so a re-learned pattern replaces its own skill.
std::string auto_skill_id(const memory::BehaviorPattern& pattern);

// A user-tier, user-layer skill for anywhere, version 0.1.0, tagged "auto-created" with the
// source "auto", whose texts follow the pattern's action.
SkillDefinition build_auto_skill_from_pattern(const memory::BehaviorPattern& pattern);

}  // namespace corvane::skills
