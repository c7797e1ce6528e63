#include "published_config/state/memory_orchestrator.h"

namespace corvane::published_config::state {
namespace {

class EmptyMemoryOrchestrator final : public MemoryOrchestrator {
 public:
  void set_memory_base_dir(const std::filesystem::path&) override {}
  void load_memory_stores() override {}
  Result<void> save_behavior_patterns() override { return {}; }
  Result<void> save_playbooks() override { return {}; }
  Result<void> save_semantic_facts() override { return {}; }
  Result<void> save_prompt_variants() override { return {}; }
};

}  // namespace

MemoryOrchestratorFactory empty_memory_orchestrator_factory() {
  return [] { return std::make_shared<EmptyMemoryOrchestrator>(); };
}

}  // namespace corvane::published_config::state
