#pragma once
// The learning memory of one configuration state: its stores (behaviour patterns with their
// trigger and co-occurrence counts, playbooks, semantic facts, prompt variants, working
// memory) and the directory they are kept under. Each configuration-state bundle opened with
// memory on holds one; the agent loop reads and feeds it, the adaptation sweep and the
// control plane's memory command read and clear it, and the bundle's owner saves it.
//
// This is the one interface to it. It sits here, below the memory area, because the bundle
// holds it; the memory area builds the implementation, and boot hands its factory to the
// configuration-state registry.
//
// Implementations are shared by every turn of the configuration, the save loop, an eviction
// and the control plane, so every member must be safe to call from many threads at once. Each
// store sits behind its own read-write lock, held only for the in-memory work of one call and
// never during file work.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "published_config/state/memory_records.h"

namespace corvane::published_config::state {

class MemoryOrchestrator {
 public:
  virtual ~MemoryOrchestrator() = default;

  // Sets the directory the stores keep their files under, replacing one set earlier:
  // semantic_facts.json and prompt_variants.json directly in it, patterns.json and
  // playbooks.json in its "memory_v2" folder. Creates nothing on disk.
  virtual void attach_memory_dir(const std::filesystem::path& dir) = 0;
  // Fills the stores from their files; missing or unreadable files leave their stores as they
  // were. Never reports a failure.
  virtual void load_memory_stores() = 0;
  // Each writes one store's whole file atomically (patterns.json, playbooks.json,
  // semantic_facts.json, prompt_variants.json); without a directory each succeeds without
  // writing.
  virtual Result<void> save_behavior_patterns() = 0;
  virtual Result<void> save_playbooks() = 0;
  virtual Result<void> save_semantic_facts() = 0;
  virtual Result<void> save_prompt_variants() = 0;

  // Copies of every behaviour pattern, taken under the pattern store's read lock, in the
  // store's own (unspecified) order.
  virtual std::vector<BehaviorPattern> list_behavior_patterns() const = 0;
  // Copies of every playbook, taken under the playbook store's read lock.
  virtual std::vector<Playbook> list_playbooks() const = 0;
  // Appends `item` to the ring of `key` under the working memory's write lock, dropping the
  // oldest item beyond `kWorkingMemoryCapacity`.
  virtual void push_working_memory(std::string_view key, WorkingMemoryItem item) = 0;
  // "Known facts & preferences:" and one line per established fact of the scope or of none,
  // grouped by category, joined by line feeds; empty when there is none.
  virtual std::string render_semantic_facts(std::string_view scope_key) const = 0;
  // Mines a finished episode into the pattern store and returns copies of the patterns it
  // created or advanced, in the order of the episode's actions.
  virtual std::vector<BehaviorPattern> observe_turn_patterns(const MemoryEpisode& episode) = 0;
  // The statements of the established preference facts, then the convention ones (support of
  // at least 3), each part highest confidence first: those without a scope and those of
  // `scope`; with none asked, those of every scope.
  virtual std::vector<std::string> established_fact_statements(std::optional<std::string_view> scope) const = 0;

  // Each empties one store under its write lock (nothing is saved): the semantic facts, the
  // prompt variants, the behaviour patterns with their trigger and co-occurrence counts, the
  // playbooks. Working memory is never cleared.
  virtual void clear_semantic_facts() = 0;
  virtual void clear_prompt_variants() = 0;
  virtual void clear_behavior_patterns() = 0;
  virtual void clear_playbooks() = 0;
};

// Forgets what the configuration has learned: empties the facts, the prompt variants and the
// patterns, saves the patterns, empties and saves the playbooks, then saves the facts and the
// prompt variants; one store at a time. A failed save neither stops the sequence nor is
// reported: the stores are empty regardless and the next successful save writes them again.
// Working memory keeps its items.
void clear_memory_stores(MemoryOrchestrator& memory);

// A memory that holds nothing, learns nothing and saves nothing: every list is empty, pushes
// and mining are dropped, and every saver succeeds without writing. The registry's default
// where no memory area is handed in (boot hands in the real one); tests derive from it to
// record what they need.
class EmptyMemoryOrchestrator : public MemoryOrchestrator {
 public:
  void attach_memory_dir(const std::filesystem::path&) override {}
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

// Builds a fresh memory with no directory; the registry calls it once per bundle it opens
// with memory on.
// Filled at boot with `memory::memory_orchestrator_factory` by `start_state_plane`
// (serve/boot/state_phase.cpp).
using MemoryOrchestratorFactory = std::function<std::shared_ptr<MemoryOrchestrator>()>;

// Builds `EmptyMemoryOrchestrator`s.
MemoryOrchestratorFactory empty_memory_orchestrator_factory();

}  // namespace corvane::published_config::state
