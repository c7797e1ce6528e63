#include "memory/pattern_store.h"

#include <limits>
#include <mutex>

#include "core/seams.h"
#include "memory/memory_document.h"

namespace corvane::memory {
namespace {

void bump_count(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

// The keys' text is sized for the typical key first; the block grows like a string past that.
void copy_counts(const SeededTable<std::uint32_t>& table, PatternCounts& counts) {
  counts.reserve(table.size(), table.size() * 64);
  for (const auto& [key, count] : table) counts.add(key, count);
}

}  // namespace

PatternStore::PatternStore()
    : patterns_(new_seeded_table<BehaviorPattern>()),
      trigger_counts_(new_seeded_table<std::uint32_t>()),
      cooccurrence_counts_(new_seeded_table<std::uint32_t>()) {}

void PatternStore::set_pattern_store_dir(const std::filesystem::path& dir) { dir_.set(dir); }

std::optional<std::filesystem::path> PatternStore::dir() const { return dir_.get(); }

void PatternStore::clear_behavior_patterns() {
  {
    std::unique_lock lock(patterns_lock_);
    patterns_.clear();
  }
  {
    std::unique_lock lock(trigger_counts_lock_);
    trigger_counts_.clear();
  }
  std::unique_lock lock(cooccurrence_counts_lock_);
  cooccurrence_counts_.clear();
  ++changes_;
}

std::vector<BehaviorPattern> PatternStore::list_behavior_patterns() const {
  std::shared_lock lock(patterns_lock_);
  std::vector<BehaviorPattern> patterns;
  patterns.reserve(patterns_.size());
  for (const auto& [id, pattern] : patterns_) patterns.push_back(pattern);
  return patterns;
}

PatternTables PatternStore::snapshot() const {
  PatternTables tables;
  {
    // Only flat copies under the locks: mining waits for these, not for the ordering below.
    std::shared_lock patterns_lock(patterns_lock_);
    std::shared_lock trigger_lock(trigger_counts_lock_);
    std::shared_lock cooccurrence_lock(cooccurrence_counts_lock_);
    tables.patterns.reserve(patterns_.size());
    for (const auto& [id, pattern] : patterns_) tables.patterns.push_back(pattern);
    copy_counts(trigger_counts_, tables.trigger_counts);
    copy_counts(cooccurrence_counts_, tables.cooccurrence_counts);
  }
  tables.trigger_counts.sort_by_key();
  tables.cooccurrence_counts.sort_by_key();
  return tables;
}

void PatternStore::replace_contents(PersistedPatterns document) {
  replace_contents(std::move(document.patterns), document.trigger_counts, document.cooccurrence_counts);
}

std::uint64_t PatternStore::replace_contents(std::vector<BehaviorPattern> patterns, const CountMap& trigger_counts,
                                    const CountMap& cooccurrence_counts) {
  std::unique_lock patterns_lock(patterns_lock_);
  patterns_.clear();
  for (auto& pattern : patterns) {
    std::string id = pattern.id;
    patterns_.insert_or_assign(std::move(id), std::move(pattern));
  }
  {
    std::unique_lock lock(trigger_counts_lock_);
    fill_count_table(trigger_counts_, trigger_counts);
  }
  std::unique_lock lock(cooccurrence_counts_lock_);
  fill_count_table(cooccurrence_counts_, cooccurrence_counts);
  return ++changes_;
}

BehaviorPattern PatternStore::record_mined(const std::string& id, const PatternTrigger& trigger,
                                           const PatternAction& action, std::uint32_t trigger_count,
                                           std::uint32_t cooccurrence_count, const std::string& trigger_count_key,
                                           const std::string& cooccurrence_key) {
  BehaviorPattern copy;
  {
    std::unique_lock lock(patterns_lock_);
    const WallTime now = wall_now();
    auto [entry, fresh] = patterns_.try_emplace(id);
    BehaviorPattern& pattern = entry->second;
    if (fresh) {
      pattern.id = id;
      pattern.trigger = trigger;
      pattern.action = action;
      pattern.stage = PatternStage::Observed;
      pattern.created_at = now;
      pattern.updated_at = now;
    }
    pattern.trigger_count = trigger_count;
    pattern.cooccurrence_count = cooccurrence_count;
    recompute_pattern_stage(pattern);
    copy = pattern;
  }
  {
    std::unique_lock lock(trigger_counts_lock_);
    trigger_counts_.insert_or_assign(trigger_count_key, trigger_count);
  }
  std::unique_lock lock(cooccurrence_counts_lock_);
  cooccurrence_counts_.insert_or_assign(cooccurrence_key, cooccurrence_count);
  ++changes_;
  return copy;
}

void PatternStore::record_acceptance(std::string_view id) {
  std::unique_lock lock(patterns_lock_);
  auto found = patterns_.find(id);
  if (found == patterns_.end()) return;
  bump_count(found->second.accept_count);
  found->second.last_applied = wall_now();
  recompute_pattern_stage(found->second);
  ++changes_;
}

void PatternStore::record_rejection(std::string_view id) {
  std::unique_lock lock(patterns_lock_);
  auto found = patterns_.find(id);
  if (found == patterns_.end()) return;
  bump_count(found->second.reject_count);
  recompute_pattern_stage(found->second);
  ++changes_;
}

std::pair<SeededTable<std::uint32_t>, SeededTable<std::uint32_t>> PatternStore::count_tables() const {
  std::shared_lock trigger_lock(trigger_counts_lock_);
  std::shared_lock cooccurrence_lock(cooccurrence_counts_lock_);
  return {trigger_counts_, cooccurrence_counts_};
}

Result<void> PatternStore::save_behavior_patterns(const WriteCheck& may_write) const {
  const std::optional<std::filesystem::path> base = dir();
  if (!base) return {};
  const std::filesystem::path folder = *base / "memory_v2";
  const std::filesystem::path path = folder / "patterns.json";
  // Read before the snapshot: a change that lands during it counts as not yet saved.
  const std::uint64_t changes = changes_.load();
  auto matcher = memory_document_secrets(path);
  auto write = [&](bool file_is_ours) -> Result<bool> {
    if (!file_is_ours && may_write && !may_write(path)) return false;
    if (auto created = create_memory_dir(folder); !created) return fail(created.error());
    if (!matcher) return fail(matcher.error());
    const std::string text = pattern_document_text(snapshot(), matcher->get());
    auto written = save_memory_text(path, text, platform::TemporaryName::AfterName);
    if (!written) return fail(written.error());
    return true;
  };
  if (!matcher) return write(false).map([](bool) {});
  return saved_.save(path, changes, *matcher, write);
}

void PatternStore::loaded_from(const std::filesystem::path& path, std::uint64_t change) {
  auto matcher = memory_document_secrets(path);
  if (matcher) saved_.record(path, change, std::move(*matcher));
}

std::vector<std::uint64_t> PatternStore::table_seeds() const {
  std::shared_lock patterns_lock(patterns_lock_);
  std::shared_lock trigger_lock(trigger_counts_lock_);
  std::shared_lock cooccurrence_lock(cooccurrence_counts_lock_);
  return {table_seed(patterns_), table_seed(trigger_counts_), table_seed(cooccurrence_counts_)};
}

}  // namespace corvane::memory
