#pragma once
// The behaviour patterns of one configuration's memory: the patterns by id, the trigger counts
// and co-occurrence counts as they stood when each pattern was last mined, and the directory
// whose "memory_v2/patterns.json" holds them.
//
// Shared by every task of the configuration; every member is safe from any thread. Each
// pattern is held as a shared value that is never changed once in the table: a change puts a
// changed copy in its place, so copying patterns out (a snapshot, a listing) copies pointers
// under the locks and the patterns themselves after. Each of the four members has its own
// read-write lock. Calls that hold several take them in the order patterns, trigger counts,
// co-occurrence counts; the directory's lock is only ever held alone, and no lock is held
// while a file is written.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "memory/pattern_document_text.h"
#include "memory/pattern_records.h"
#include "memory/memory_document.h"
#include "memory/seeded_table.h"

namespace corvane::memory {

class PatternStore {
 public:
  // Empty, each table with a fresh seed (patterns, trigger counts, co-occurrence counts), no
  // directory.
  PatternStore();

  // Replaces the directory set earlier; creates nothing on disk.
  void set_pattern_store_dir(const std::filesystem::path& dir);
  std::optional<std::filesystem::path> dir() const;

  // Empties the patterns, then the trigger counts, then the co-occurrence counts, one table
  // lock at a time.
  void clear_behavior_patterns();
  // Copies of every pattern, in the table's (unspecified) order.
  std::vector<BehaviorPattern> list_behavior_patterns() const;
  // Every pattern and both count tables, as they stood together under all three locks. Under
  // the locks only the logs of what changed since the last snapshot are taken (swapped for
  // empty ones); the copy the last snapshot kept is brought up to date from them and the
  // tables built from it after the locks are let go.
  PatternTables snapshot() const;
  // Puts a loaded document in place of everything held: the patterns by id (a later pattern
  // with an earlier one's id replaces it), then, with the patterns' lock still held, each
  // count table.
  void replace_contents(PersistedPatterns document);
  // The same from its parts, which also become the snapshot's copy (so the first save after a
  // load copies nothing under the locks); returns the number of this change (for
  // `loaded_from`).
  std::uint64_t replace_contents(std::vector<BehaviorPattern> patterns, CountMap trigger_counts,
                                 CountMap cooccurrence_counts);

  // One mined sighting of a trigger with an action, for the pattern `id`: under the patterns'
  // lock, a pattern new to the table is inserted as observed with zero counts, created and
  // updated now; its trigger and co-occurrence counts become the ones given and its stage is
  // recomputed; a copy is taken. Then, one lock at a time, the count tables take the two
  // counts under their keys. Returns the copy.
  BehaviorPattern record_mined(const std::string& id, const PatternTrigger& trigger, const PatternAction& action,
                               std::uint32_t trigger_count, std::uint32_t cooccurrence_count,
                               const std::string& trigger_count_key, const std::string& cooccurrence_key);
  // A verdict on an applied pattern: one acceptance (stamping `last_applied` now) or one
  // rejection, saturating, then the stage recomputed. An id with no pattern is passed over.
  void record_acceptance(std::string_view id);
  void record_rejection(std::string_view id);

  // Copies of the two count tables, taken under both read locks together (trigger counts
  // first): what the live mining counts start from after a load.
  std::pair<SeededTable<std::uint32_t>, SeededTable<std::uint32_t>> count_tables() const;

  // Asked before a save writes the file at the path given: false skips the save.
  using WriteCheck = std::function<bool(const std::filesystem::path&)>;
  // Writes the snapshot as version 1 to "memory_v2/patterns.json" under the directory
  // (created with its parents), through "patterns.json.tmp.{32 hex}", when `may_write` (if
  // given) allows (not asked while the file is still the one the last save left); succeeds
  // without writing when no directory is set, and when nothing has changed since the last save
  // (or load) and its file is still there as it was. The store is
  // never changed, and no table lock is held while the text is built or written.
  Result<void> save_behavior_patterns(const WriteCheck& may_write = {}) const;

  // After the document at `path` was loaded into the store by the change numbered `change`:
  // until the store changes again, or the file does, saving has nothing to write.
  void loaded_from(const std::filesystem::path& path, std::uint64_t change);

  // The seeds of the three tables, in the order above.
  std::vector<std::uint64_t> table_seeds() const;

 private:
  using PatternRef = std::shared_ptr<const BehaviorPattern>;
  // The entries of one table changed since the last snapshot, each once with its value as it
  // now is, by the address of its key in the table: a key stays where it is in the table until
  // a clear or a replacement, and those never run while a snapshot does (both take the
  // snapshot lock). A snapshot swaps a table's log for an empty one, so what it takes under
  // the table locks is a few pointers whatever changed.
  template <typename V>
  struct ChangeLog {
    std::vector<std::pair<const std::string*, V>> entries;
    std::unordered_map<const std::string*, std::size_t> index;  // each key's place in `entries`
    void note(const std::string& key, V value) {
      auto [at, fresh] = index.try_emplace(&key, entries.size());
      if (fresh) {
        entries.emplace_back(&key, std::move(value));
      } else {
        entries[at->second].second = std::move(value);
      }
    }
    void swap(ChangeLog& other) noexcept {
      entries.swap(other.entries);
      index.swap(other.index);
    }
    void clear() {
      entries.clear();
      index.clear();
    }
  };
  // What the last snapshot saw, kept for the next one (it always holds what the tables held
  // then), and the emptied logs a snapshot swaps in for the ones it takes (they keep their
  // room, so noting changes again allocates little).
  struct SnapshotCopy {
    std::map<std::string, PatternRef> patterns;  // by id, so saves list them in one order
    CountMap trigger_counts;
    CountMap cooccurrence_counts;
    ChangeLog<PatternRef> pattern_changes;
    ChangeLog<std::uint32_t> trigger_changes;
    ChangeLog<std::uint32_t> cooccurrence_changes;
  };

  // Puts a copy of the pattern `id` changed by `change`, its stage recomputed, in its place;
  // an id with no pattern is passed over.
  void record_verdict(std::string_view id, const std::function<void(BehaviorPattern&)>& change);

  mutable std::shared_mutex patterns_lock_;
  SeededTable<PatternRef> patterns_;         // guarded by patterns_lock_
  mutable ChangeLog<PatternRef> pattern_log_;  // guarded by patterns_lock_
  mutable std::shared_mutex trigger_counts_lock_;
  SeededTable<std::uint32_t> trigger_counts_;     // guarded by trigger_counts_lock_
  mutable ChangeLog<std::uint32_t> trigger_log_;  // guarded by trigger_counts_lock_
  mutable std::shared_mutex cooccurrence_counts_lock_;
  SeededTable<std::uint32_t> cooccurrence_counts_;     // guarded by cooccurrence_counts_lock_
  mutable ChangeLog<std::uint32_t> cooccurrence_log_;  // guarded by cooccurrence_counts_lock_
  // Taken before the table locks, by snapshots, clears and replacements only.
  mutable std::mutex snapshot_lock_;
  mutable SnapshotCopy snapshot_copy_;  // guarded by snapshot_lock_
  StoreDir dir_;
  // Bumped after every change is complete, so a save that reads it first never takes a
  // change for saved that its snapshot missed.
  std::atomic<std::uint64_t> changes_{0};
  mutable SavedDocumentMark saved_;
};

}  // namespace corvane::memory
