#pragma once
// What the agent loop needs of the skill registry: the skills that apply to a turn, the
// recording of the skills a turn used, and the automatic skills learned from behaviour
// patterns (the gate, the builder, and the registry's get, upsert and save). The engine's
// registry is `FileSkillRegistry`; `NoSkillRegistry` serves engines and tests without skills.
//
// Implementations are shared by every turn: every member must be safe to call from many
// threads at once (the registry guards its skills with its own read-write lock; callers hold
// none of its locks between calls).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "memory/behavior_pattern.h"
#include "skills/skill_record.h"

namespace corvane::skills {

// The skills that apply to one turn, in selection order, and their instruction texts (with
// look-alikes of the untrusted-data markers neutralised); no text when none contributed one.
struct SkillSelection {
  std::vector<std::string> skill_ids;
  std::optional<std::string> text;

  bool operator==(const SkillSelection&) const = default;
};

// The skills one turn used and how the turn went.
struct SkillUseRecord {
  std::vector<std::string> skill_ids;
  bool success = true;
  std::uint64_t duration_ms = 0;

  bool operator==(const SkillUseRecord&) const = default;
};

class SkillRegistry {
 public:
  virtual ~SkillRegistry() = default;

  virtual SkillSelection select_skills_for_turn(std::string_view text, std::string_view component_id,
                                                std::string_view agent_id) const = 0;
  // Updates the used skills' counters, times and mean duration and persists them; false when
  // nothing was recorded.
  virtual bool record_skill_execution(const SkillUseRecord& use) = 0;
  // Why the pattern must not become a skill; none when it may.
  virtual std::optional<std::string> auto_skill_refusal_reason(const memory::BehaviorPattern& pattern) const = 0;
  // The skill that the pattern's action implies; callers ask the gate first.
  virtual SkillDefinition build_auto_skill_from_pattern(const memory::BehaviorPattern& pattern) const = 0;
  virtual std::optional<SkillRecord> get_skill(std::string_view id) const = 0;
  // Inserts or replaces the skill; "invalid skill id: {}" for an id outside a-z, 0-9, "_", "-".
  virtual Result<SkillRecord> upsert_skill(SkillDefinition definition) = 0;
  // Writes every skill to the skills directory, each through a temporary file and a rename.
  virtual Result<void> save_skill() = 0;
};

// The registry of an engine without skills yet: selects nothing, records nothing, refuses
// every automatic skill and stores nothing. Stateless; safe from any thread.
class NoSkillRegistry final : public SkillRegistry {
 public:
  SkillSelection select_skills_for_turn(std::string_view, std::string_view, std::string_view) const override {
    return {};
  }
  bool record_skill_execution(const SkillUseRecord&) override { return false; }
  // "skills are not available in this build"
  std::optional<std::string> auto_skill_refusal_reason(const memory::BehaviorPattern&) const override;
  SkillDefinition build_auto_skill_from_pattern(const memory::BehaviorPattern& pattern) const override;
  std::optional<SkillRecord> get_skill(std::string_view) const override { return std::nullopt; }
  // Refused with an Internal error: there is nowhere to keep a skill.
  Result<SkillRecord> upsert_skill(SkillDefinition definition) override;
  Result<void> save_skill() override { return {}; }
};

}  // namespace corvane::skills
