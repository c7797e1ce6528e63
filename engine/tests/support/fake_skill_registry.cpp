/*
 * Keeps skills in memory and returns canned selections and refusals that a test sets beforehand.
 * The select, record, get, upsert and save operations append a line to a shared call log, so a
 * test can check their order; the setup and inspection methods leave the log alone. One mutex
 * guards all of this state.
 */
#include "support/fake_skill_registry.h"

namespace corvane::testing {

void FakeSkillRegistry::set_selection(skills::SkillSelection selection) {
  std::lock_guard lock(mutex_);
  selection_ = std::move(selection);
}

void FakeSkillRegistry::refuse(std::string pattern_id, std::string reason) {
  std::lock_guard lock(mutex_);
  refusals_[std::move(pattern_id)] = std::move(reason);
}

void FakeSkillRegistry::put(skills::SkillRecord record) {
  std::lock_guard lock(mutex_);
  std::string id = record.definition.id;
  skills_[id] = std::move(record);
}

std::vector<std::string> FakeSkillRegistry::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Same lookup as get_skill but without a log entry, so a test can inspect the result without
// changing calls().
std::optional<skills::SkillRecord> FakeSkillRegistry::stored(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = skills_.find(id);
  if (found == skills_.end()) return std::nullopt;
  return found->second;
}

skills::SkillSelection FakeSkillRegistry::select_skills_for_turn(std::string_view text, std::string_view component_id,
                                                                 std::string_view agent_id) const {
  std::lock_guard lock(mutex_);
  // The arguments shape the log line, not the answer: text "fix", component "c1" and agent "a1"
  // log "select fix | c1 | a1".
  calls_.push_back("select " + std::string(text) + " | " + std::string(component_id) + " | " + std::string(agent_id));
  return selection_;
}

bool FakeSkillRegistry::record_skill_execution(const skills::SkillUseRecord&) {
  std::lock_guard lock(mutex_);
  calls_.push_back("record");
  return true;
}

std::optional<std::string> FakeSkillRegistry::auto_skill_refusal_reason(const memory::BehaviorPattern& pattern) const {
  std::lock_guard lock(mutex_);
  auto found = refusals_.find(pattern.id);
  if (found == refusals_.end()) return std::nullopt;
  return found->second;
}

// Stores nothing, and needs no lock as it touches no shared state. Pattern id p7 gives the id
// auto-p7, which a later upsert_skill uses as its key.
skills::SkillDefinition FakeSkillRegistry::build_auto_skill_from_pattern(const memory::BehaviorPattern& pattern) const {
  skills::SkillDefinition definition;
  definition.id = "auto-" + pattern.id;
  definition.name = "Auto " + pattern.id;
  return definition;
}

std::optional<skills::SkillRecord> FakeSkillRegistry::get_skill(std::string_view id) const {
  std::lock_guard lock(mutex_);
  calls_.push_back("get " + std::string(id));
  auto found = skills_.find(id);
  if (found == skills_.end()) return std::nullopt;
  return found->second;
}

Result<skills::SkillRecord> FakeSkillRegistry::upsert_skill(skills::SkillDefinition definition) {
  std::lock_guard lock(mutex_);
  calls_.push_back("upsert " + definition.id);
  skills::SkillRecord record;
  auto found = skills_.find(definition.id);
  // For a known id the rest of the stored record is kept and just its definition is replaced; a
  // new id starts from a default record.
  if (found != skills_.end()) record = found->second;
  record.definition = std::move(definition);
  skills_[record.definition.id] = record;
  return record;
}

// Writes nothing out; the log entry is the whole effect, showing whether a save followed an
// upsert.
Result<void> FakeSkillRegistry::save_skill() {
  std::lock_guard lock(mutex_);
  calls_.push_back("save");
  return {};
}

}  // namespace corvane::testing
