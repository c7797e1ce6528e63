#include "memory/pattern_store.h"

#include <iterator>
#include <limits>
#include <mutex>

#include "core/seams.h"
#include "memory/memory_document.h"

namespace corvane::memory {
namespace {

void bump_count(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

// The changed entries of a table, copied flat under its lock: each key with its value now, or
// with none when it is gone.
template <typename V, typename Table, typename Keys>
std::vector<std::pair<std::string, std::optional<V>>> changed_entries(const Table& table, const Keys& keys) {
  std::vector<std::pair<std::string, std::optional<V>>> entries;
  entries.reserve(keys.size());
  for (const std::string& key : keys) {
    auto found = table.find(key);
    entries.emplace_back(key, found == table.end() ? std::nullopt : std::optional<V>(found->second));
  }
  return entries;
}

// Those entries into the snapshot's copy, after the locks are let go.
template <typename Copy, typename Entries>
void apply_changed(Copy& copy, Entries& entries) {
  for (auto& [key, value] : entries) {
    if (value) {
      copy.insert_or_assign(std::move(key), std::move(*value));
    } else {
      copy.erase(key);
    }
  }
}

// The keys' text is sized for the typical key first; the block grows like a string past that.
PatternCounts flat_copy(const SeededTable<std::uint32_t>& table) {
  PatternCounts flat;
  flat.reserve(table.size(), table.size() * 64);
  for (const auto& [key, count] : table) flat.add(key, count);
  return flat;
}

CountMap count_map_of(PatternCounts flat) {
  flat.sort_by_key();
  CountMap map;
  for (const PatternCounts::Entry& entry : flat.entries()) map.emplace_hint(map.end(), flat.key(entry), entry.count);
  return map;
}

PatternCounts flat_counts(const CountMap& counts, std::size_t key_bytes) {
  PatternCounts flat;
  flat.reserve(counts.size(), key_bytes);
  for (const auto& [key, count] : counts) flat.add(key, count);
  return flat;
}

}  // namespace

// The changed keys of a table hash with that table's seed: they are the same words of turns.
PatternStore::PatternStore()
    : patterns_(new_seeded_table<BehaviorPattern>()),
      patterns_changed_{true, ChangedKeys(0, patterns_.hash_function())},
      trigger_counts_(new_seeded_table<std::uint32_t>()),
      triggers_changed_{true, ChangedKeys(0, trigger_counts_.hash_function())},
      cooccurrence_counts_(new_seeded_table<std::uint32_t>()),
      cooccurrences_changed_{true, ChangedKeys(0, cooccurrence_counts_.hash_function())} {}

void PatternStore::set_pattern_store_dir(const std::filesystem::path& dir) { dir_.set(dir); }

std::optional<std::filesystem::path> PatternStore::dir() const { return dir_.get(); }

void PatternStore::clear_behavior_patterns() {
  {
    std::unique_lock lock(patterns_lock_);
    patterns_.clear();
    patterns_changed_.all();
  }
  {
    std::unique_lock lock(trigger_counts_lock_);
    trigger_counts_.clear();
    triggers_changed_.all();
  }
  std::unique_lock lock(cooccurrence_counts_lock_);
  cooccurrence_counts_.clear();
  cooccurrences_changed_.all();
  ++changes_;
}

std::vector<BehaviorPattern> PatternStore::list_behavior_patterns() const {
  std::shared_lock lock(patterns_lock_);
  std::vector<BehaviorPattern> patterns;
  patterns.reserve(patterns_.size());
  for (const auto& [id, pattern] : patterns_) patterns.push_back(pattern);
  return patterns;
}

void PatternStore::Changed::note(std::string_view key) {
  if (!everything) keys.emplace(key);
}

void PatternStore::Changed::all() {
  everything = true;
  keys.clear();
}

PatternTables PatternStore::snapshot() const {
  std::lock_guard copy_guard(snapshot_lock_);
  SnapshotCopy& copy = snapshot_copy_;
  // Everything is copied flat under the locks (a table to be copied whole, or the entries
  // changed since the last snapshot) and put in order after them.
  std::optional<std::vector<std::pair<std::string, BehaviorPattern>>> all_patterns;
  std::optional<PatternCounts> all_triggers, all_cooccurrences;
  std::vector<std::pair<std::string, std::optional<BehaviorPattern>>> changed_patterns;
  std::vector<std::pair<std::string, std::optional<std::uint32_t>>> changed_triggers, changed_cooccurrences;
  {
    std::unique_lock patterns_lock(patterns_lock_);
    std::unique_lock trigger_lock(trigger_counts_lock_);
    std::unique_lock cooccurrence_lock(cooccurrence_counts_lock_);
    if (patterns_changed_.everything) {
      all_patterns.emplace(patterns_.begin(), patterns_.end());
    } else {
      changed_patterns = changed_entries<BehaviorPattern>(patterns_, patterns_changed_.keys);
    }
    if (triggers_changed_.everything) {
      all_triggers = flat_copy(trigger_counts_);
    } else {
      changed_triggers = changed_entries<std::uint32_t>(trigger_counts_, triggers_changed_.keys);
    }
    if (cooccurrences_changed_.everything) {
      all_cooccurrences = flat_copy(cooccurrence_counts_);
    } else {
      changed_cooccurrences = changed_entries<std::uint32_t>(cooccurrence_counts_, cooccurrences_changed_.keys);
    }
    for (Changed* changed : {&patterns_changed_, &triggers_changed_, &cooccurrences_changed_}) {
      changed->everything = false;
      changed->keys.clear();
    }
  }
  if (all_patterns) {
    copy.patterns = {std::make_move_iterator(all_patterns->begin()), std::make_move_iterator(all_patterns->end())};
  }
  if (all_triggers) copy.trigger_counts = count_map_of(std::move(*all_triggers));
  if (all_cooccurrences) copy.cooccurrence_counts = count_map_of(std::move(*all_cooccurrences));
  apply_changed(copy.patterns, changed_patterns);
  apply_changed(copy.trigger_counts, changed_triggers);
  apply_changed(copy.cooccurrence_counts, changed_cooccurrences);
  PatternTables tables;
  tables.patterns.reserve(copy.patterns.size());
  for (const auto& [id, pattern] : copy.patterns) tables.patterns.push_back(pattern);
  tables.trigger_counts = flat_counts(copy.trigger_counts, copy.trigger_counts.size() * 64);
  tables.cooccurrence_counts = flat_counts(copy.cooccurrence_counts, copy.cooccurrence_counts.size() * 64);
  return tables;
}

void PatternStore::replace_contents(PersistedPatterns document) {
  replace_contents(std::move(document.patterns), std::move(document.trigger_counts),
                   std::move(document.cooccurrence_counts));
}

std::uint64_t PatternStore::replace_contents(std::vector<BehaviorPattern> patterns, CountMap trigger_counts,
                                             CountMap cooccurrence_counts) {
  std::lock_guard copy_guard(snapshot_lock_);
  SnapshotCopy& copy = snapshot_copy_;
  copy.patterns.clear();
  for (const auto& pattern : patterns) copy.patterns.insert_or_assign(pattern.id, pattern);
  copy.trigger_counts = std::move(trigger_counts);
  copy.cooccurrence_counts = std::move(cooccurrence_counts);
  std::unique_lock patterns_lock(patterns_lock_);
  patterns_.clear();
  for (auto& pattern : patterns) {
    std::string id = pattern.id;
    patterns_.insert_or_assign(std::move(id), std::move(pattern));
  }
  patterns_changed_.keys.clear();
  patterns_changed_.everything = false;
  {
    std::unique_lock lock(trigger_counts_lock_);
    fill_count_table(trigger_counts_, copy.trigger_counts);
    triggers_changed_.keys.clear();
    triggers_changed_.everything = false;
  }
  std::unique_lock lock(cooccurrence_counts_lock_);
  fill_count_table(cooccurrence_counts_, copy.cooccurrence_counts);
  cooccurrences_changed_.keys.clear();
  cooccurrences_changed_.everything = false;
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
    patterns_changed_.note(id);
    copy = pattern;
  }
  {
    std::unique_lock lock(trigger_counts_lock_);
    trigger_counts_.insert_or_assign(trigger_count_key, trigger_count);
    triggers_changed_.note(trigger_count_key);
  }
  std::unique_lock lock(cooccurrence_counts_lock_);
  cooccurrence_counts_.insert_or_assign(cooccurrence_key, cooccurrence_count);
  cooccurrences_changed_.note(cooccurrence_key);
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
  patterns_changed_.note(id);
  ++changes_;
}

void PatternStore::record_rejection(std::string_view id) {
  std::unique_lock lock(patterns_lock_);
  auto found = patterns_.find(id);
  if (found == patterns_.end()) return;
  bump_count(found->second.reject_count);
  recompute_pattern_stage(found->second);
  patterns_changed_.note(id);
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
