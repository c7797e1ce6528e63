/*
 * Empties a memory through its interface alone, and supplies the factory for memories that hold
 * nothing.
 */
#include "published_config/state/memory_orchestrator.h"

namespace corvane::published_config::state {

void clear_memory_stores(MemoryOrchestrator& memory) {
  memory.clear_semantic_facts();
  memory.clear_prompt_variants();
  memory.clear_behavior_patterns();
  (void)memory.save_behavior_patterns();
  memory.clear_playbooks();
  (void)memory.save_playbooks();
  (void)memory.save_semantic_facts();
  (void)memory.save_prompt_variants();
}

MemoryOrchestratorFactory empty_memory_orchestrator_factory() {
  // Each call builds a new object, so bundles never share one.
  return [] { return std::make_shared<EmptyMemoryOrchestrator>(); };
}

}  // namespace corvane::published_config::state
