#pragma once
// The learning memory of one configuration state, as the agent loop reads and feeds it: the
// per-configuration state's memory seam (binding, loading, the four savers) extended with the
// behaviour patterns, playbooks, semantic facts, working memory and pattern mining. Each
// configuration-state bundle holds one; boot passes `memory_orchestrator_factory` to the
// configuration-state registry so every bundle's memory is one of these.
//
// Implementations are shared by every turn of the configuration, the save loop and the
// control plane, so every member must be safe to call from many threads at once. Each store
// sits behind its own read-write lock, held only for the in-memory work of one call.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/behavior_pattern.h"
#include "memory/memory_episode.h"
#include "memory/playbook.h"
#include "memory/working_memory.h"
#include "published_config/state/memory_orchestrator.h"

namespace corvane::memory {

class MemoryOrchestrator : public published_config::state::MemoryOrchestrator {
 public:
  // Copies of every behaviour pattern, taken under the pattern store's read lock, in the
  // store's own (unspecified) order.
  virtual std::vector<BehaviorPattern> list_behavior_patterns() const = 0;
  // Copies of every playbook, taken under the playbook store's read lock.
  virtual std::vector<Playbook> list_playbooks() const = 0;
  // Appends `item` to the ring of `key` under the working memory's write lock, dropping the
  // oldest item beyond `kWorkingMemoryCapacity`.
  virtual void push_working_memory(std::string_view key, WorkingMemoryItem item) = 0;
  // One line per established fact of the scope, grouped by category, joined by line feeds;
  // empty when there is none.
  virtual std::string render_semantic_facts(std::string_view scope_key) const = 0;
  // Mines a finished episode into the pattern store and returns copies of the patterns it
  // created or advanced, in the order of the episode's actions.
  virtual std::vector<BehaviorPattern> observe_turn_patterns(const MemoryEpisode& episode) = 0;
  // The statements of the established preference and convention facts (support of at least
  // 3) that are global or of `scope` (none: global only), highest confidence first.
  virtual std::vector<std::string> established_fact_statements(std::optional<std::string_view> scope) const = 0;

  // Each empties one store under its write lock (nothing is saved): the semantic facts, the
  // prompt variants, the behaviour patterns with their trigger and co-occurrence counts, the
  // playbooks. Working memory is never cleared.
  virtual void clear_semantic_facts() = 0;
  virtual void clear_prompt_variants() = 0;
  virtual void clear_behavior_patterns() = 0;
  virtual void clear_playbooks() = 0;
};

// A memory that holds nothing, learns nothing and saves nothing: every list is empty, pushes
// and mining are dropped, and every saver succeeds without writing.
std::shared_ptr<MemoryOrchestrator> new_empty_memory_orchestrator();

// The factory the configuration-state registry builds each bundle's memory with.
published_config::state::MemoryOrchestratorFactory memory_orchestrator_factory();

// The bundle's memory seen as the learning memory; null when it is none or another kind.
std::shared_ptr<MemoryOrchestrator> as_learning_memory(
    const std::shared_ptr<published_config::state::MemoryOrchestrator>& memory);

}  // namespace corvane::memory
