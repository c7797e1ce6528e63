/*
 * Keeps the behaviour patterns and the two count tables in memory and saves them as one document.
 * A published pattern is never altered: a change swaps in a new object, so readers need the lock
 * only while they copy pointers. Mining and verdicts also note each change in a log, which a
 * snapshot swaps out and folds into its own copy, keeping the table locks brief. Nested locks go
 * in one order: snapshot, patterns, trigger counts, co-occurrence counts. A change number tells a
 * save which state it is writing.
 */
#include "memory/pattern_store.h"

#include <limits>
#include <mutex>

#include "core/seams.h"
#include "memory/memory_document.h"

namespace corvane::memory {
namespace {

// Stays at 4294967295 instead of wrapping to 0, which would wipe out the verdicts counted so far.
void bump_count(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

// A taken change log into the snapshot's copy, then emptied for the next swap.
template <typename Copy, typename Log>
void apply_change_log(Copy& copy, Log& log) {
  // The log reaches its keys through pointers, so they must stay alive during this loop. Clearing
  // or replacing the tables takes snapshot_lock_ first and therefore cannot run in the middle of
  // it.
  for (auto& [key, value] : log.entries) copy.insert_or_assign(*key, std::move(value));
  log.clear();
}

// The map is already in byte order of its keys, so the flat table comes out sorted without a call
// to sort_by_key.
PatternCounts flat_counts(const CountMap& counts, std::size_t key_bytes) {
  PatternCounts flat;
  flat.reserve(counts.size(), key_bytes);
  for (const auto& [key, count] : counts) flat.add(key, count);
  return flat;
}

}  // namespace

PatternStore::PatternStore()
    : patterns_(new_seeded_table<PatternRef>()),
      trigger_counts_(new_seeded_table<std::uint32_t>()),
      cooccurrence_counts_(new_seeded_table<std::uint32_t>()) {}

void PatternStore::set_pattern_store_dir(const std::filesystem::path& dir) { dir_.set(dir); }

std::optional<std::filesystem::path> PatternStore::dir() const { return dir_.get(); }

void PatternStore::clear_behavior_patterns() {
  // Taken before any table lock, as in snapshot() and replace_contents(), so no snapshot is
  // folding log entries while the tables are emptied.
  std::lock_guard copy_guard(snapshot_lock_);
  SnapshotCopy& copy = snapshot_copy_;
  copy.patterns.clear();
  copy.trigger_counts.clear();
  copy.cooccurrence_counts.clear();
  {
    std::unique_lock lock(patterns_lock_);
    // The log goes together with its table; entries left in it would bring cleared patterns back
    // into the next snapshot.
    pattern_log_.clear();
    patterns_.clear();
  }
  {
    std::unique_lock lock(trigger_counts_lock_);
    trigger_log_.clear();
    trigger_counts_.clear();
  }
  std::unique_lock lock(cooccurrence_counts_lock_);
  cooccurrence_log_.clear();
  cooccurrence_counts_.clear();
  // Raised once all three tables are empty, with the last lock still held.
  ++changes_;
}

std::vector<BehaviorPattern> PatternStore::list_behavior_patterns() const {
  std::vector<PatternRef> held;
  {
    std::shared_lock lock(patterns_lock_);
    held.reserve(patterns_.size());
    // Only pointers are copied under the lock. The patterns themselves are copied afterwards,
    // which works because a published pattern no longer changes.
    for (const auto& [id, pattern] : patterns_) held.push_back(pattern);
  }
  std::vector<BehaviorPattern> patterns;
  patterns.reserve(held.size());
  for (const PatternRef& pattern : held) patterns.push_back(*pattern);
  return patterns;
}

PatternTables PatternStore::snapshot() const {
  std::lock_guard copy_guard(snapshot_lock_);
  SnapshotCopy& copy = snapshot_copy_;
  {
    // All three locks are held together so that the logs are cut at one moment. The work under
    // them is three swaps, whatever the size of the tables.
    std::unique_lock patterns_lock(patterns_lock_);
    std::unique_lock trigger_lock(trigger_counts_lock_);
    std::unique_lock cooccurrence_lock(cooccurrence_counts_lock_);
    // The copy's logs were emptied at the end of the previous snapshot, so the swap also leaves
    // the store with empty logs to fill.
    pattern_log_.swap(copy.pattern_changes);
    trigger_log_.swap(copy.trigger_changes);
    cooccurrence_log_.swap(copy.cooccurrence_changes);
  }
  apply_change_log(copy.patterns, copy.pattern_changes);
  apply_change_log(copy.trigger_counts, copy.trigger_changes);
  apply_change_log(copy.cooccurrence_counts, copy.cooccurrence_changes);
  PatternTables tables;
  tables.patterns.reserve(copy.patterns.size());
  for (const auto& [id, pattern] : copy.patterns) tables.patterns.push_back(*pattern);
  // The 64 bytes per key only size the reservation: a thousand keys ask for 64000 bytes, and the
  // real key lengths may differ.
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
  // The table and the copy share the patterns.
  copy.patterns.clear();
  for (auto& pattern : patterns) {
    // Copied out first because the pattern is moved from in the call below, and the order in which
    // a call's arguments are evaluated is not fixed. Of two patterns with the same id, the later
    // one stays.
    std::string id = pattern.id;
    copy.patterns.insert_or_assign(std::move(id), std::make_shared<const BehaviorPattern>(std::move(pattern)));
  }
  copy.trigger_counts = std::move(trigger_counts);
  copy.cooccurrence_counts = std::move(cooccurrence_counts);
  // Held until the function returns, so no reader finds the new patterns before both count tables
  // have been filled.
  std::unique_lock patterns_lock(patterns_lock_);
  patterns_.clear();
  patterns_.insert(copy.patterns.begin(), copy.patterns.end());
  // The copy already holds the new content; older log entries would overwrite it at the next
  // snapshot.
  pattern_log_.clear();
  // The co-occurrence table is filled on another thread, which holds only its lock and waits
  // on nothing while it does: the two together take no lock in an order the store's other
  // paths could cross.
  run_both(
      [&] {
        std::unique_lock lock(trigger_counts_lock_);
        fill_count_table(trigger_counts_, copy.trigger_counts);
        trigger_log_.clear();
      },
      [&] {
        std::unique_lock lock(cooccurrence_counts_lock_);
        fill_count_table(cooccurrence_counts_, copy.cooccurrence_counts);
        cooccurrence_log_.clear();
      });
  // The number returned stands for exactly this content, and a caller can pass it to loaded_from
  // once the content came from a file.
  return ++changes_;
}

BehaviorPattern PatternStore::record_mined(const std::string& id, const PatternTrigger& trigger,
                                           const PatternAction& action, std::uint32_t trigger_count,
                                           std::uint32_t cooccurrence_count, const std::string& trigger_count_key,
                                           const std::string& cooccurrence_key) {
  PatternRef mined;
  PatternRef replaced;  // let go after the lock, where it may be the last holder
  {
    std::unique_lock lock(patterns_lock_);
    const WallTime now = wall_now();
    auto [entry, fresh] = patterns_.try_emplace(id);
    // A known pattern is changed in a copy, since readers may still hold the old object without a
    // lock.
    auto pattern = fresh ? std::make_shared<BehaviorPattern>() : std::make_shared<BehaviorPattern>(*entry->second);
    // Identity is set on first sight only, so later episodes with the same id keep the first
    // example text and creation time.
    if (fresh) {
      pattern->id = id;
      pattern->trigger = trigger;
      pattern->action = action;
      pattern->stage = PatternStage::Observed;
      pattern->created_at = now;
      pattern->updated_at = now;
    }
    // The counts are totals kept by the caller, so they are assigned and not added. They must be
    // in place before the stage is worked out from the pattern below.
    pattern->trigger_count = trigger_count;
    pattern->cooccurrence_count = cooccurrence_count;
    recompute_pattern_stage(*pattern);
    replaced = std::exchange(entry->second, pattern);
    pattern_log_.note(entry->first, pattern);
    mined = std::move(pattern);
  }
  {
    // The pattern lock is already released here, and each count table is updated under its own
    // lock alone.
    std::unique_lock lock(trigger_counts_lock_);
    auto entry = trigger_counts_.insert_or_assign(trigger_count_key, trigger_count).first;
    trigger_log_.note(entry->first, trigger_count);
  }
  std::unique_lock lock(cooccurrence_counts_lock_);
  auto entry = cooccurrence_counts_.insert_or_assign(cooccurrence_key, cooccurrence_count).first;
  cooccurrence_log_.note(entry->first, cooccurrence_count);
  // Raised last, after all three logs have their notes. A save that reads the new number is then
  // sure to find the whole change in its snapshot; raised earlier, the number could be recorded as
  // saved without it.
  ++changes_;
  lock.unlock();
  return *mined;  // copied with no lock held
}

// Applies one verdict to a copy of the pattern and publishes the copy. The callback runs under the
// pattern lock, so it must not call back into the store.
void PatternStore::record_verdict(std::string_view id, const std::function<void(BehaviorPattern&)>& change) {
  PatternRef replaced;  // let go after the lock, where it may be the last holder
  // Declared after the pointer above and so destroyed before it, which is what lets the old
  // pattern go outside the lock.
  std::unique_lock lock(patterns_lock_);
  auto found = patterns_.find(id);
  // A verdict on an unknown id is dropped without raising the change number, as nothing was
  // altered.
  if (found == patterns_.end()) return;
  auto pattern = std::make_shared<BehaviorPattern>(*found->second);
  change(*pattern);
  recompute_pattern_stage(*pattern);
  replaced = std::exchange(found->second, pattern);
  pattern_log_.note(found->first, std::move(pattern));
  ++changes_;
}

void PatternStore::record_acceptance(std::string_view id) {
  record_verdict(id, [](BehaviorPattern& pattern) {
    bump_count(pattern.accept_count);
    // Only an acceptance marks the pattern as applied; a rejection leaves this time as it was.
    pattern.last_applied = wall_now();
  });
}

void PatternStore::record_rejection(std::string_view id) {
  record_verdict(id, [](BehaviorPattern& pattern) { bump_count(pattern.reject_count); });
}

// Copies both tables in full while both locks are held, so the two belong to the same moment.
std::pair<SeededTable<std::uint32_t>, SeededTable<std::uint32_t>> PatternStore::count_tables() const {
  std::shared_lock trigger_lock(trigger_counts_lock_);
  std::shared_lock cooccurrence_lock(cooccurrence_counts_lock_);
  return {trigger_counts_, cooccurrence_counts_};
}

Result<void> PatternStore::save_behavior_patterns(const WriteCheck& may_write) const {
  const std::optional<std::filesystem::path> base = dir();
  // Without a directory the store lives in memory only, and saving succeeds without writing.
  if (!base) return {};
  const std::filesystem::path folder = *base / "memory_v2";
  const std::filesystem::path path = folder / "patterns.json";
  // Read before the snapshot: a change that lands during it counts as not yet saved.
  const std::uint64_t changes = changes_.load();
  auto matcher = memory_document_secrets(path);
  auto write = [&](bool file_is_ours) -> Result<bool> {
    // The caller's check is asked only when the file is not known to be the store's own, and an
    // empty check permits the write. False means that nothing was written, which is not an error.
    if (!file_is_ours && may_write && !may_write(path)) return false;
    if (auto created = create_memory_dir(folder); !created) return fail(created.error());
    // Comes before the text is built, so no document is written without its redaction. A refusal
    // by the caller or a failure to create the folder is reported ahead of it.
    if (!matcher) return fail(matcher.error());
    const std::string text = pattern_document_text(snapshot(), matcher->get());
    auto written = save_memory_text(path, text, platform::TemporaryName::AfterName);
    if (!written) return fail(written.error());
    return true;
  };
  // With no matcher this call cannot reach the write; it runs to give the same refusal or error in
  // the same order as a normal save.
  if (!matcher) return write(false).map([](bool) {});
  return saved_.save(path, changes, *matcher, write);
}

void PatternStore::loaded_from(const std::filesystem::path& path, std::uint64_t change) {
  auto matcher = memory_document_secrets(path);
  // When the matcher cannot be had, nothing is recorded about the load.
  if (matcher) saved_.record(path, change, std::move(*matcher));
}

// The seeds come in the order patterns, trigger counts, co-occurrence counts.
std::vector<std::uint64_t> PatternStore::table_seeds() const {
  std::shared_lock patterns_lock(patterns_lock_);
  std::shared_lock trigger_lock(trigger_counts_lock_);
  std::shared_lock cooccurrence_lock(cooccurrence_counts_lock_);
  return {table_seed(patterns_), table_seed(trigger_counts_), table_seed(cooccurrence_counts_)};
}

}  // namespace corvane::memory
