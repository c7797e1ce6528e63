#pragma once
// An in-memory skill registry for tests: a scripted selection, a refusal per pattern id,
// automatic skills built as "auto-{pattern id}", and a log of every call in order
// ("record", "get {id}", "upsert {id}", "save"). Safe from any thread.

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "skills/skill_registry.h"

namespace corvane::testing {

class FakeSkillRegistry final : public skills::SkillRegistry {
 public:
  void set_selection(skills::SkillSelection selection);
  void refuse(std::string pattern_id, std::string reason);
  void put(skills::SkillRecord record);
  std::vector<std::string> calls() const;
  std::optional<skills::SkillRecord> stored(const std::string& id) const;

  skills::SkillSelection select_skills_for_turn(std::string_view text, std::string_view component_id,
                                                std::string_view agent_id) const override;
  bool record_skill_execution(const skills::SkillUseRecord& use) override;
  std::optional<std::string> auto_skill_refusal_reason(const memory::BehaviorPattern& pattern) const override;
  skills::SkillDefinition build_auto_skill_from_pattern(const memory::BehaviorPattern& pattern) const override;
  std::optional<skills::SkillRecord> get_skill(std::string_view id) const override;
  Result<skills::SkillRecord> upsert_skill(skills::SkillDefinition definition) override;
  Result<void> save_skill() override;

 private:
  mutable std::mutex mutex_;
  skills::SkillSelection selection_;
  std::map<std::string, std::string> refusals_;
  std::map<std::string, skills::SkillRecord, std::less<>> skills_;
  mutable std::vector<std::string> calls_;
};

}  // namespace corvane::testing
