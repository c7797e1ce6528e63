/*
 * Keeps the memory a test scripts and the traffic the engine sends in separate fields, all under
 * one mutex. Setters replace what the list and render methods return, while pushes, observed
 * episodes and writes only grow, so a test can check them afterwards. Getters return copies, which
 * stay valid when other threads go on writing.
 */
#include "support/fake_learning_memory.h"

namespace corvane::testing {

void FakeLearningMemory::set_patterns(std::vector<memory::BehaviorPattern> patterns) {
  std::lock_guard lock(mutex_);
  patterns_ = std::move(patterns);
}

void FakeLearningMemory::set_playbooks(std::vector<memory::Playbook> playbooks) {
  std::lock_guard lock(mutex_);
  playbooks_ = std::move(playbooks);
}

void FakeLearningMemory::set_facts(std::string scope_key, std::string text) {
  std::lock_guard lock(mutex_);
  // Replaces the whole text of this scope; other scopes keep theirs.
  facts_[std::move(scope_key)] = std::move(text);
}

void FakeLearningMemory::set_mined(std::vector<memory::BehaviorPattern> mined) {
  std::lock_guard lock(mutex_);
  mined_ = std::move(mined);
}

void FakeLearningMemory::set_established(std::vector<std::string> statements) {
  std::lock_guard lock(mutex_);
  established_ = std::move(statements);
}

std::vector<std::string> FakeLearningMemory::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// Every save ends here: it logs the operation's name and succeeds, with nothing stored.
Result<void> FakeLearningMemory::record(std::string write) {
  std::lock_guard lock(mutex_);
  writes_.push_back(std::move(write));
  return {};
}

// The scope is ignored, so each caller gets the same statements.
std::vector<std::string> FakeLearningMemory::established_fact_statements(std::optional<std::string_view>) const {
  std::lock_guard lock(mutex_);
  return established_;
}

void FakeLearningMemory::clear_semantic_facts() {
  std::lock_guard lock(mutex_);
  facts_.clear();
  // Established statements go together with the facts text, so both reads come back empty after a
  // clear.
  established_.clear();
  // The clears append to the log directly, because `record` would lock the mutex this method
  // already holds.
  writes_.push_back("clear_semantic_facts");
}

void FakeLearningMemory::clear_prompt_variants() {
  std::lock_guard lock(mutex_);
  // No variants are kept here, so the log entry is the only effect.
  writes_.push_back("clear_prompt_variants");
}

void FakeLearningMemory::clear_behavior_patterns() {
  std::lock_guard lock(mutex_);
  patterns_.clear();
  writes_.push_back("clear_behavior_patterns");
}

void FakeLearningMemory::clear_playbooks() {
  std::lock_guard lock(mutex_);
  playbooks_.clear();
  writes_.push_back("clear_playbooks");
}

std::vector<std::pair<std::string, memory::WorkingMemoryItem>> FakeLearningMemory::pushes() const {
  std::lock_guard lock(mutex_);
  return pushes_;
}

std::vector<memory::MemoryEpisode> FakeLearningMemory::observed() const {
  std::lock_guard lock(mutex_);
  return observed_;
}

std::vector<memory::BehaviorPattern> FakeLearningMemory::list_behavior_patterns() const {
  std::lock_guard lock(mutex_);
  return patterns_;
}

std::vector<memory::Playbook> FakeLearningMemory::list_playbooks() const {
  std::lock_guard lock(mutex_);
  return playbooks_;
}

void FakeLearningMemory::push_working_memory(std::string_view key, memory::WorkingMemoryItem item) {
  std::lock_guard lock(mutex_);
  pushes_.emplace_back(std::string(key), std::move(item));
}

std::string FakeLearningMemory::render_semantic_facts(std::string_view scope_key) const {
  std::lock_guard lock(mutex_);
  // The map's transparent comparison lets a string view be looked up without building a string. An
  // unknown scope renders as empty text.
  auto found = facts_.find(scope_key);
  return found == facts_.end() ? std::string() : found->second;
}

std::vector<memory::BehaviorPattern> FakeLearningMemory::observe_turn_patterns(const memory::MemoryEpisode& episode) {
  std::lock_guard lock(mutex_);
  observed_.push_back(episode);
  // The scripted patterns are returned for each episode, whatever it holds. They are not added to
  // `patterns_`, so `list_behavior_patterns` does not show them unless the test sets them there
  // too.
  return mined_;
}

memory::BehaviorPattern behavior_pattern(std::string id, std::string scope, std::string trigger_key,
                                         memory::PatternStage stage, memory::PatternAction action,
                                         std::uint32_t triggers, std::uint32_t together) {
  memory::BehaviorPattern pattern;
  pattern.id = std::move(id);
  pattern.trigger.key = std::move(trigger_key);
  // Reads `pattern.id` because `id` has already been moved from; the id "p1" gives "example of
  // p1".
  pattern.trigger.example = "example of " + pattern.id;
  pattern.trigger.scope = std::move(scope);
  pattern.stage = stage;
  pattern.action = std::move(action);
  // The two counts are stored as given, with no check that `together` stays within `triggers`.
  pattern.trigger_count = triggers;
  pattern.cooccurrence_count = together;
  return pattern;
}

}  // namespace corvane::testing
