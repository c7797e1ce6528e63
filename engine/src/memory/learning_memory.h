#pragma once
// The memory area's `MemoryOrchestrator`: the learning memory of one configuration state.
// It holds the pattern store, the playbook store, the working memory, the live mining counts,
// the semantic facts, the orchestrator's own directory and the prompt variants, nine seeded
// tables and three directories in all; `attach_memory_dir` points the three directories at one
// folder, where semantic_facts.json and prompt_variants.json lie and whose "memory_v2" holds
// patterns.json and playbooks.json.
//
// Shared by handle between every turn of the configuration, the save loop and the control
// plane; every member is safe from any thread. Each table and each directory has its own
// read-write lock, held only for one in-memory step and never during file work; a call takes
// one lock at a time except where the pattern store says otherwise.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_episode.h"
#include "memory/memory_file_guard.h"
#include "memory/pattern_store.h"
#include "memory/playbook_store.h"
#include "memory/prompt_variant.h"
#include "memory/semantic_fact.h"
#include "memory/working_memory.h"
#include "published_config/state/memory_orchestrator.h"

namespace corvane::memory {

class LearningMemory final : public published_config::state::MemoryOrchestrator {
 public:
  // Empty and unbound; the nine tables are created, each with a fresh seed, in the order: the
  // pattern store's three, the playbooks, the working memory, the two mining tables, the
  // facts, the prompt variants.
  LearningMemory();

  void attach_memory_dir(const std::filesystem::path& dir) override;
  // Fills the stores from their four documents (memory/memory_persistence.h): patterns,
  // playbooks, facts, prompt variants, then the live mining counts from the pattern store's.
  void load_memory_stores() override;
  Result<void> save_behavior_patterns() override;
  Result<void> save_playbooks() override;
  // "AI error: write semantic facts: {the write's error}" on failure.
  Result<void> save_semantic_facts() override;
  // "AI error: write prompt variants: {the write's error}" on failure.
  Result<void> save_prompt_variants() override;

  std::vector<BehaviorPattern> list_behavior_patterns() const override;
  std::vector<Playbook> list_playbooks() const override;
  void push_working_memory(std::string_view key, WorkingMemoryItem item) override;
  // The established facts of the scope (and those without one) as the plan step's block,
  // under the facts' read lock.
  std::string render_semantic_facts(std::string_view scope_key) const override;
  // Pattern mining (memory/pattern_mining.h): one lock at a time; the facts' write lock is
  // held across all of the episode's statements. Only the episode's own keys are looked up.
  std::vector<BehaviorPattern> observe_turn_patterns(const MemoryEpisode& episode) override;
  // The established Preference statements, then the Convention ones, each highest confidence
  // first; every scope when none is asked.
  std::vector<std::string> established_fact_statements(std::optional<std::string_view> scope) const override;

  // The facts and prompt-variant tables are replaced by fresh, newly seeded ones.
  void clear_semantic_facts() override;
  void clear_prompt_variants() override;
  void clear_behavior_patterns() override;
  void clear_playbooks() override;

  // "semantic_facts.json" and "prompt_variants.json" in the orchestrator's directory; none
  // while unbound.
  std::optional<std::filesystem::path> semantic_facts_path() const;
  std::optional<std::filesystem::path> prompt_variants_path() const;

  // Each puts loaded records in place of what a store holds (see the stores' own rules).
  void replace_behavior_patterns(PersistedPatterns document);
  void replace_playbooks(std::vector<Playbook> playbooks);
  void replace_semantic_facts(std::vector<SemanticFact> facts);
  void replace_prompt_variants(std::vector<PromptVariant> variants);

  std::vector<SemanticFact> sorted_semantic_facts() const;
  std::vector<PromptVariant> sorted_prompt_variants() const;
  // The items pushed under `key`, oldest first.
  std::vector<WorkingMemoryItem> working_memory_items(std::string_view key) const;
  // The seeds of the nine tables, in the order of their creation.
  std::vector<std::uint64_t> table_seeds() const;

 private:
  std::optional<std::filesystem::path> file_in_base_dir(std::string_view name) const;
  // Replaces the live mining counts by copies of the pattern store's (given as they were
  // loaded, or as copies of its tables), keeping their seeds.
  template <typename Counts>
  void seed_mining_tables(const Counts& triggers, const Counts& cooccurrences);

  // Members in the order their tables are created.
  PatternStore pattern_store_;
  PlaybookStore playbook_store_;
  WorkingMemory working_;
  // The live trigger and co-occurrence counts that pattern mining counts into.
  mutable std::shared_mutex mining_trigger_lock_;
  SeededTable<std::uint32_t> mining_trigger_counts_;  // guarded by mining_trigger_lock_
  mutable std::shared_mutex mining_cooccurrence_lock_;
  SeededTable<std::uint32_t> mining_cooccurrence_counts_;  // guarded by mining_cooccurrence_lock_
  mutable std::shared_mutex facts_lock_;
  SemanticFactTable facts_;  // guarded by facts_lock_
  StoreDir base_dir_;
  mutable std::shared_mutex prompt_variants_lock_;
  PromptVariantTable prompt_variants_;  // guarded by prompt_variants_lock_
  // Which documents may be written over; loading tells it what it found, every save asks it.
  MemoryFileGuard files_;
  // What the last saves of the facts and the prompt variants left, so unchanged ones are not
  // written again.
  SavedDocumentMark facts_saved_;
  SavedDocumentMark prompt_variants_saved_;
};

// A fresh, empty, unbound memory: what the configuration-state registry builds for each bundle
// it opens with memory on.
std::shared_ptr<published_config::state::MemoryOrchestrator> new_memory_orchestrator();

// Builds `new_memory_orchestrator()`s: what boot hands the configuration-state registry.
published_config::state::MemoryOrchestratorFactory memory_orchestrator_factory();

}  // namespace corvane::memory
