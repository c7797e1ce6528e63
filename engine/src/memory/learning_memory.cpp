/*
 * Joins the pattern store, the playbook store, the working memory and its own fact and
 * prompt-variant tables behind one interface, mostly by forwarding. Saves of facts and prompt
 * variants follow one path: find the file, ask the file guard, copy the table out sorted under its
 * read lock, then write with no table lock held. Loaded records come in through the `replace_`
 * methods, which exchange a table's contents under its write lock. Until `attach_memory_dir` has
 * run, those two saves succeed without writing anything.
 */
#include "memory/learning_memory.h"

#include <mutex>

#include <fmt/format.h>

#include "memory/memory_document.h"
#include "memory/memory_persistence.h"

namespace corvane::memory {

// The order of the member declarations, not of this list, decides when each table is created, and
// `table_seeds` reports in that same order. The three stores declared first are already built when
// the tables named here are made.
LearningMemory::LearningMemory()
    : mining_trigger_counts_(new_seeded_table<std::uint32_t>()),
      mining_cooccurrence_counts_(new_seeded_table<std::uint32_t>()),
      facts_(new_seeded_table<SemanticFact>()),
      prompt_variants_(new_seeded_table<std::vector<PromptVariant>>()) {}

void LearningMemory::attach_memory_dir(const std::filesystem::path& dir) {
  pattern_store_.set_pattern_store_dir(dir);
  playbook_store_.set_playbook_store_dir(dir);
  // Serves the facts and the prompt variants only; the two stores above keep a directory of their
  // own.
  base_dir_.set(dir);
}

// A store whose document may not be written over is skipped, which is no failure: the guard
// has said why, and the savers after it still run.
Result<void> LearningMemory::save_behavior_patterns() {
  // The guard's check goes in as a callback that gets the path from the store, whereas
  // `save_playbooks` works out the path itself and asks before handing over.
  return pattern_store_.save_behavior_patterns([&](const std::filesystem::path& path) {
    return files_.may_write(path, kPatternsFile.held, kPatternsFile.version_of);
  });
}

Result<void> LearningMemory::save_playbooks() {
  const auto path = kPlaybooksFile.path_under(playbook_store_.dir());
  // An empty path skips the guard, not the save: the call still goes to the store, whose result is
  // returned unchanged.
  if (path && !files_.may_write(*path, kPlaybooksFile.held, kPlaybooksFile.version_of)) return {};
  return playbook_store_.save_playbooks();
}

Result<void> LearningMemory::save_semantic_facts() {
  const auto path = semantic_facts_path();
  if (!path) return {};
  if (!files_.may_write(*path, kSemanticFactsFile.held, kSemanticFactsFile.version_of)) return {};
  // The sorted order matters: the mark compares a hash of the whole text, so the same facts in
  // another order would count as changed and be written again.
  auto written = save_memory_document(*path, semantic_facts_document(sorted_semantic_facts()),
                                      platform::TemporaryName::ReplaceExtension, &facts_saved_);
  if (!written) return fail(EngineError::ai(fmt::format("write semantic facts: {}", written.error().display())));
  return {};
}

Result<void> LearningMemory::save_prompt_variants() {
  const auto path = prompt_variants_path();
  if (!path) return {};
  if (!files_.may_write(*path, kPromptVariantsFile.held, kPromptVariantsFile.version_of)) return {};
  // This document needs a mark of its own. With a shared one, alternating saves would each find
  // the other's path recorded, and unchanged text would be written every time.
  auto written = save_memory_document(*path, prompt_variants_document(sorted_prompt_variants()),
                                      platform::TemporaryName::ReplaceExtension, &prompt_variants_saved_);
  if (!written) return fail(EngineError::ai(fmt::format("write prompt variants: {}", written.error().display())));
  return {};
}

std::vector<BehaviorPattern> LearningMemory::list_behavior_patterns() const {
  return pattern_store_.list_behavior_patterns();
}

std::vector<Playbook> LearningMemory::list_playbooks() const { return playbook_store_.list_playbooks(); }

void LearningMemory::push_working_memory(std::string_view key, WorkingMemoryItem item) {
  working_.push_working_memory(key, std::move(item));
}

std::string LearningMemory::render_semantic_facts(std::string_view scope_key) const {
  std::shared_lock lock(facts_lock_);
  // The `memory::` prefix is needed, because inside the class the bare name finds this member and
  // hides the free function.
  return memory::render_semantic_facts(facts_, scope_key);
}

std::vector<std::string> LearningMemory::established_fact_statements(std::optional<std::string_view> scope) const {
  std::vector<std::string> statements;
  // One read lock spans both categories, so the two groups show the table at the same moment.
  std::shared_lock lock(facts_lock_);
  for (FactCategory category : {FactCategory::Preference, FactCategory::Convention}) {
    for (SemanticFact& fact : established_facts_of_category(facts_, category, scope)) {
      // Moves from the list the call returned, not from the table, which is const in this method.
      statements.push_back(std::move(fact.statement));
    }
  }
  return statements;
}

void LearningMemory::clear_semantic_facts() {
  std::unique_lock lock(facts_lock_);
  // Only memory is emptied; the file keeps its facts until a later save writes over it.
  facts_ = new_seeded_table<SemanticFact>();
}

void LearningMemory::clear_prompt_variants() {
  std::unique_lock lock(prompt_variants_lock_);
  prompt_variants_ = new_seeded_table<std::vector<PromptVariant>>();
}

void LearningMemory::clear_behavior_patterns() { pattern_store_.clear_behavior_patterns(); }

void LearningMemory::clear_playbooks() { playbook_store_.clear_playbooks(); }

std::optional<std::filesystem::path> LearningMemory::file_in_base_dir(std::string_view name) const {
  // Works on a copy of the directory, so a change of directory meanwhile cannot affect the path
  // being built.
  auto base = base_dir_.get();
  if (!base) return std::nullopt;
  return *base / name;
}

std::optional<std::filesystem::path> LearningMemory::semantic_facts_path() const {
  return file_in_base_dir("semantic_facts.json");
}

std::optional<std::filesystem::path> LearningMemory::prompt_variants_path() const {
  return file_in_base_dir("prompt_variants.json");
}

void LearningMemory::replace_behavior_patterns(PersistedPatterns document) {
  pattern_store_.replace_contents(std::move(document));
}

void LearningMemory::replace_playbooks(std::vector<Playbook> playbooks) {
  playbook_store_.replace_playbooks(std::move(playbooks));
}

void LearningMemory::replace_semantic_facts(std::vector<SemanticFact> facts) {
  std::unique_lock lock(facts_lock_);
  // Under the write lock a reader sees the old facts or the new ones, not a mix.
  memory::replace_semantic_facts(facts_, std::move(facts));
}

void LearningMemory::replace_prompt_variants(std::vector<PromptVariant> variants) {
  std::unique_lock lock(prompt_variants_lock_);
  memory::replace_prompt_variants(prompt_variants_, std::move(variants));
}

std::vector<SemanticFact> LearningMemory::sorted_semantic_facts() const {
  std::shared_lock lock(facts_lock_);
  return memory::sorted_semantic_facts(facts_);
}

std::vector<PromptVariant> LearningMemory::sorted_prompt_variants() const {
  std::shared_lock lock(prompt_variants_lock_);
  return memory::sorted_prompt_variants(prompt_variants_);
}

std::vector<WorkingMemoryItem> LearningMemory::working_memory_items(std::string_view key) const {
  return working_.items(key);
}

std::vector<std::uint64_t> LearningMemory::table_seeds() const {
  std::vector<std::uint64_t> seeds = pattern_store_.table_seeds();
  seeds.push_back(playbook_store_.table_seed());
  seeds.push_back(working_.table_seed());
  {
    // Each inner block releases its lock before the next is taken. Two of this class's table locks
    // are thus never held together here, and the call cannot deadlock with one that takes them in
    // another order.
    std::shared_lock lock(mining_trigger_lock_);
    seeds.push_back(table_seed(mining_trigger_counts_));
  }
  {
    std::shared_lock lock(mining_cooccurrence_lock_);
    seeds.push_back(table_seed(mining_cooccurrence_counts_));
  }
  {
    std::shared_lock lock(facts_lock_);
    seeds.push_back(table_seed(facts_));
  }
  std::shared_lock lock(prompt_variants_lock_);
  seeds.push_back(table_seed(prompt_variants_));
  return seeds;
}

std::shared_ptr<published_config::state::MemoryOrchestrator> new_memory_orchestrator() {
  return std::make_shared<LearningMemory>();
}

published_config::state::MemoryOrchestratorFactory memory_orchestrator_factory() {
  // Captures nothing: each call of the factory builds a separate memory.
  return [] { return new_memory_orchestrator(); };
}

}  // namespace corvane::memory
