#pragma once
// An in-memory learning memory for tests: patterns, playbooks, facts text and established
// statements the test sets; every working-memory push, mined episode, clear and save
// recorded; mining answers the patterns the test scripted. Nothing is written to disk. Safe
// from any thread.

#include <map>
#include <mutex>
#include <vector>

#include "memory/behavior_pattern.h"
#include "memory/memory_episode.h"
#include "memory/playbook.h"
#include "memory/working_memory.h"
#include "published_config/state/memory_orchestrator.h"

namespace corvane::testing {

class FakeLearningMemory final : public published_config::state::MemoryOrchestrator {
 public:
  void set_patterns(std::vector<memory::BehaviorPattern> patterns);
  void set_playbooks(std::vector<memory::Playbook> playbooks);
  void set_facts(std::string scope_key, std::string text);
  void set_mined(std::vector<memory::BehaviorPattern> mined);
  void set_established(std::vector<std::string> statements);

  std::vector<std::pair<std::string, memory::WorkingMemoryItem>> pushes() const;
  std::vector<memory::MemoryEpisode> observed() const;
  // The clears and saves in call order, by operation name ("clear_playbooks", "save_playbooks").
  std::vector<std::string> writes() const;

  void attach_memory_dir(const std::filesystem::path&) override {}
  void load_memory_stores() override {}
  Result<void> save_behavior_patterns() override { return record("save_behavior_patterns"); }
  Result<void> save_playbooks() override { return record("save_playbooks"); }
  Result<void> save_semantic_facts() override { return record("save_semantic_facts"); }
  Result<void> save_prompt_variants() override { return record("save_prompt_variants"); }

  std::vector<memory::BehaviorPattern> list_behavior_patterns() const override;
  std::vector<memory::Playbook> list_playbooks() const override;
  void push_working_memory(std::string_view key, memory::WorkingMemoryItem item) override;
  std::string render_semantic_facts(std::string_view scope_key) const override;
  std::vector<memory::BehaviorPattern> observe_turn_patterns(const memory::MemoryEpisode& episode) override;
  std::vector<std::string> established_fact_statements(std::optional<std::string_view> scope) const override;
  void clear_semantic_facts() override;
  void clear_prompt_variants() override;
  void clear_behavior_patterns() override;
  void clear_playbooks() override;

 private:
  Result<void> record(std::string write);

  mutable std::mutex mutex_;
  std::vector<memory::BehaviorPattern> patterns_;
  std::vector<memory::Playbook> playbooks_;
  std::map<std::string, std::string, std::less<>> facts_;
  std::vector<memory::BehaviorPattern> mined_;
  std::vector<std::pair<std::string, memory::WorkingMemoryItem>> pushes_;
  std::vector<memory::MemoryEpisode> observed_;
  std::vector<std::string> established_;
  std::vector<std::string> writes_;
};

// A behaviour pattern with the fields the agent loop reads.
memory::BehaviorPattern behavior_pattern(std::string id, std::string scope, std::string trigger_key,
                                         memory::PatternStage stage, memory::PatternAction action,
                                         std::uint32_t triggers = 1, std::uint32_t together = 1);

}  // namespace corvane::testing
