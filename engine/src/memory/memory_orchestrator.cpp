/*
 * Supplies a learning memory that does nothing, the factory that hands one out, and the cast back
 * from the configuration state's narrower memory interface. The factory gives its objects out as
 * the base type, so code that needs the pattern, playbook or fact calls recovers the derived type
 * with a run-time check.
 */
#include "memory/memory_orchestrator.h"

namespace corvane::memory {
namespace {

// Has no fields, so calls from many threads share nothing and need no lock.
class EmptyMemoryOrchestrator final : public MemoryOrchestrator {
 public:
  void set_memory_base_dir(const std::filesystem::path&) override {}
  void load_memory_stores() override {}
  Result<void> save_behavior_patterns() override { return {}; }
  Result<void> save_playbooks() override { return {}; }
  Result<void> save_semantic_facts() override { return {}; }
  Result<void> save_prompt_variants() override { return {}; }

  std::vector<BehaviorPattern> list_behavior_patterns() const override { return {}; }
  std::vector<Playbook> list_playbooks() const override { return {}; }
  void push_working_memory(std::string_view, WorkingMemoryItem) override {}
  std::string render_semantic_facts(std::string_view) const override { return {}; }
  std::vector<BehaviorPattern> observe_turn_patterns(const MemoryEpisode&) override { return {}; }
  std::vector<std::string> established_fact_statements(std::optional<std::string_view>) const override { return {}; }
  void clear_semantic_facts() override {}
  void clear_prompt_variants() override {}
  void clear_behavior_patterns() override {}
  void clear_playbooks() override {}
};

}  // namespace

std::shared_ptr<MemoryOrchestrator> new_empty_memory_orchestrator() {
  return std::make_shared<EmptyMemoryOrchestrator>();
}

published_config::state::MemoryOrchestratorFactory memory_orchestrator_factory() {
  // Makes a new object at each call and captures nothing, so the factory can be copied and kept
  // freely.
  return []() -> std::shared_ptr<published_config::state::MemoryOrchestrator> {
    return new_empty_memory_orchestrator();
  };
}

std::shared_ptr<MemoryOrchestrator> as_learning_memory(
    const std::shared_ptr<published_config::state::MemoryOrchestrator>& memory) {
  // A successful cast shares ownership with `memory`, so the result keeps the object alive on its
  // own.
  return std::dynamic_pointer_cast<MemoryOrchestrator>(memory);
}

}  // namespace corvane::memory
