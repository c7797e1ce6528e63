// Saves write only the stores that changed: a store unchanged since its last save (or its
// load), whose file is still the one that save left, is not written again; a change, a file
// replaced or removed since, or a new secret to redact, writes it as before.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "memory/learning_memory.h"
#include "memory/pattern_mining.h"
#include "memory/pattern_store.h"
#include "secrets/session_scope.h"
#include "support/python_json.h"
#include "support/temp_dir.h"

namespace corvane::memory {
namespace {

namespace fs = std::filesystem;

const WallTime kSavedAt = WallTime(std::chrono::seconds(1738314300));

// Apart from the id and the example, every field is fixed. The example is free text that ends up
// in patterns.json, which the redaction test relies on.
BehaviorPattern saved_pattern(std::string id, std::string example) {
  BehaviorPattern pattern;
  pattern.id = std::move(id);
  pattern.trigger = {"fix tests", std::move(example), "global"};
  pattern.action.kind = PatternAction::HintAgent{"run the tests"};
  pattern.created_at = kSavedAt;
  pattern.updated_at = kSavedAt;
  return pattern;
}

// Playbooks get no content here. Their save still writes a document for the empty store, so all
// four files exist after fill_and_save.
void fill(LearningMemory& memory) {
  PersistedPatterns patterns;
  patterns.patterns = {saved_pattern("pat_1", "fix the tests")};
  patterns.trigger_counts = {{"global::fix tests", 3}};
  memory.replace_behavior_patterns(patterns);
  memory.replace_semantic_facts({{"0b6c", FactCategory::Preference, "I prefer tabs", std::nullopt, 0.85f, 3, kSavedAt, kSavedAt}});
  memory.replace_prompt_variants({{"v1", "plan", "be brief", 2, 1, kSavedAt, kSavedAt}});
}

// Paths are relative to the attached memory directory, one for each save call in save_every_store.
// A store added to one list needs adding to the other.
const char* const kDocuments[] = {"memory_v2/patterns.json", "memory_v2/playbooks.json", "semantic_facts.json",
                                  "prompt_variants.json"};

// Each document's inode: an atomic rewrite always gives the file a new one.
std::map<std::string, ino_t> inodes(const fs::path& base) {
  std::map<std::string, ino_t> out;
  for (const char* name : kDocuments) {
    struct stat info {};
    // A missing file is recorded as 0, so a file that appears or disappears between two readings
    // counts as changed.
    out[name] = ::stat((base / name).c_str(), &info) == 0 ? info.st_ino : 0;
  }
  return out;
}

// A failed ASSERT leaves only this helper, not the calling test, which carries on with the failure
// recorded.
void save_every_store(LearningMemory& memory) {
  ASSERT_TRUE(memory.save_behavior_patterns());
  ASSERT_TRUE(memory.save_playbooks());
  ASSERT_TRUE(memory.save_semantic_facts());
  ASSERT_TRUE(memory.save_prompt_variants());
}

// The stores are filled before the directory is attached, so none of their content is on disk yet
// and this first save writes all four files. Inodes read afterwards are the baseline for the next
// save.
void fill_and_save(LearningMemory& memory, const fs::path& base) {
  fill(memory);
  memory.attach_memory_dir(base);
  save_every_store(memory);
}

// The documents a step rewrote.
std::set<std::string> rewritten(const std::map<std::string, ino_t>& before, const std::map<std::string, ino_t>& after) {
  std::set<std::string> names;
  // Both maps must come from inodes(), which gives them the same names; at() would throw on a
  // missing one. Comparing inodes also catches a rewrite with identical bytes, which comparing the
  // text would miss.
  for (const auto& [name, inode] : before) {
    if (after.at(name) != inode) names.insert(name);
  }
  return names;
}

TEST(UnchangedSaves, OnlyTheStoresThatChangedAreWrittenAgain) {
  testing::TempDir dir;
  const fs::path base = dir / "memory";
  LearningMemory memory;
  fill_and_save(memory, base);
  auto before = inodes(base);
  save_every_store(memory);
  EXPECT_EQ(rewritten(before, inodes(base)), std::set<std::string>{}) << "nothing changed";

  // A successful turn with a task and an action is enough for mining to yield a pattern. It is
  // stored beside pat_1 and not merged into it, hence the two patterns expected in the file below.
  MemoryEpisode turn;
  turn.task = "fix the tests";
  turn.actions = {{PatternAction::HintAgent{"run the tests"}}};
  turn.outcome.state = EpisodeOutcome::Success{};
  ASSERT_FALSE(memory.observe_turn_patterns(turn).empty());
  memory.replace_prompt_variants({{"v2", "plan", "be briefer", 1, 0, kSavedAt, kSavedAt}});
  // The baseline is read again after the changes and just before the save, so the difference
  // belongs to this save alone.
  before = inodes(base);
  save_every_store(memory);
  // Mining also touches the facts; the playbooks stay as they were.
  const std::set<std::string> changed = rewritten(before, inodes(base));
  // semantic_facts.json is left out of the checks because mining may or may not have changed it.
  EXPECT_TRUE(changed.contains("memory_v2/patterns.json"));
  EXPECT_TRUE(changed.contains("prompt_variants.json"));
  EXPECT_FALSE(changed.contains("memory_v2/playbooks.json"));
  auto read = read_persisted_patterns(testing::read_text(base / "memory_v2/patterns.json"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->patterns.size(), 2u) << "the mined pattern is in the file";
}

TEST(UnchangedSaves, ALoadedStoreIsNotWrittenUntilItChanges) {
  testing::TempDir dir;
  const fs::path base = dir / "memory";
  {
    // The first memory is destroyed at the end of this block, so the second one can know the
    // content only from the files.
    LearningMemory first;
    fill_and_save(first, base);
  }
  LearningMemory memory;
  // load_memory_stores takes no path, so the directory has to be attached before it is called.
  memory.attach_memory_dir(base);
  memory.load_memory_stores();
  auto before = inodes(base);
  ASSERT_TRUE(memory.save_behavior_patterns());
  EXPECT_EQ(rewritten(before, inodes(base)), std::set<std::string>{});
  // Clearing counts as a change. The save must replace the file with an empty document; if it
  // skipped an empty store, the old patterns would come back at the next load.
  memory.clear_behavior_patterns();
  ASSERT_TRUE(memory.save_behavior_patterns());
  EXPECT_EQ(rewritten(before, inodes(base)), std::set<std::string>{"memory_v2/patterns.json"});
  auto read = read_persisted_patterns(testing::read_text(base / "memory_v2/patterns.json"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->patterns.empty());
}

TEST(UnchangedSaves, AFileReplacedOrRemovedSinceIsWrittenAgain) {
  struct Row {
    const char* name;
    const char* content;  // null: the file is removed
  };
  const Row rows[] = {{"removed", nullptr}, {"replaced by an empty document", "{}"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const fs::path base = dir / "memory";
    LearningMemory memory;
    fill_and_save(memory, base);
    // The stores do not change after this point. Only the files do, so the second save has to look
    // at the disk and not just at its own record of changes.
    const std::string written = testing::read_text(base / "memory_v2/patterns.json");
    for (const char* name : kDocuments) {
      if (row.content == nullptr) {
        fs::remove(base / name);
      } else {
        // Truncating keeps the file's inode, so a check on the inode alone would take this for the
        // file the last save left. The temporary stream closes at the end of the statement, so the
        // content is on disk before the save.
        std::ofstream(base / name, std::ios::trunc) << row.content;
      }
    }
    save_every_store(memory);
    // The text must match the first save byte for byte, which shows that the document was rebuilt
    // from memory and not from the "{}" on disk.
    EXPECT_EQ(testing::read_text(base / "memory_v2/patterns.json"), written);
    for (const char* name : kDocuments) EXPECT_TRUE(fs::exists(base / name)) << name;
  }
}

TEST(UnchangedSaves, ASecretLearnedSinceTheSaveIsRedactedByTheNextOne) {
  testing::TempDir dir;
  const fs::path base = dir / "memory";
  const std::string secret = "sk-unchanged-save-4d1e9b7c20";
  LearningMemory memory;
  PersistedPatterns patterns;
  // The secret is part of a pattern's example, and the pattern itself is never touched again. Only
  // the set of known secrets changes between the two saves.
  patterns.patterns = {saved_pattern("pat_1", "use key " + secret)};
  memory.replace_behavior_patterns(patterns);
  memory.attach_memory_dir(base);
  save_every_store(memory);
  // The secret has to be in the file first. Without this check the last one would also pass if the
  // example were never written.
  ASSERT_NE(testing::read_text(base / "memory_v2/patterns.json").find(secret), std::string::npos);
  secrets::register_scoped_secret("test:unchanged", secret);
  // No store has changed, so a save that looked only at store changes would skip the file and
  // leave the secret in it.
  save_every_store(memory);
  EXPECT_EQ(testing::read_text(base / "memory_v2/patterns.json").find(secret), std::string::npos);
}

// What the store holds, in the snapshot's form: patterns by id, counts by key.
std::pair<std::map<std::string, BehaviorPattern>, std::map<std::string, std::uint32_t>> held(const PatternStore& store) {
  std::map<std::string, BehaviorPattern> patterns;
  for (const BehaviorPattern& p : store.list_behavior_patterns()) patterns.emplace(p.id, p);
  std::map<std::string, std::uint32_t> counts;
  auto [triggers, cooccurrences] = store.count_tables();
  // Both count tables go into one map, and the prefixes keep a trigger key and a cooccurrence key
  // with the same text apart.
  for (const auto& [key, count] : triggers) counts.emplace("t:" + key, count);
  for (const auto& [key, count] : cooccurrences) counts.emplace("c:" + key, count);
  return {std::move(patterns), std::move(counts)};
}

std::pair<std::map<std::string, BehaviorPattern>, std::map<std::string, std::uint32_t>> snapshot_of(
    const PatternStore& store) {
  const PatternTables tables = store.snapshot();
  std::map<std::string, BehaviorPattern> patterns;
  // A map would silently swallow a pattern listed twice, so the result of emplace is checked here.
  // This also makes each snapshot in the threaded test below check itself.
  for (const BehaviorPattern& p : tables.patterns) EXPECT_TRUE(patterns.emplace(p.id, p).second) << p.id;
  std::map<std::string, std::uint32_t> counts;
  // An entry does not carry its key as text; the table it came from resolves it. The key is copied
  // into a string because the tables end with this function.
  for (const auto& entry : tables.trigger_counts.entries()) {
    counts.emplace("t:" + std::string(tables.trigger_counts.key(entry)), entry.count);
  }
  for (const auto& entry : tables.cooccurrence_counts.entries()) {
    counts.emplace("c:" + std::string(tables.cooccurrence_counts.key(entry)), entry.count);
  }
  return {std::move(patterns), std::move(counts)};
}

// A snapshot copies only what changed since the one before: after every kind of change it
// still holds exactly what the store does.
TEST(UnchangedSaves, EachSnapshotHoldsWhatTheStoreHolds) {
  PatternStore store;
  const PatternAction hint{PatternAction::HintAgent{"run the tests"}};
  const PatternTrigger trigger{"fix tests", "fix the tests", "global"};
  using Step = std::function<void()>;
  // The steps share one store and run in order, each starting from what the one before left. That
  // matters because a snapshot builds on the previous one: a change missed in one step would still
  // show in the next comparison.
  const std::vector<std::pair<const char*, Step>> steps = {
      {"empty", [] {}},
      {"mined", [&] { store.record_mined("pat_1", trigger, hint, 1, 1, "global::fix tests", "global::fix tests::h"); }},
      {"mined again", [&] { store.record_mined("pat_1", trigger, hint, 2, 2, "global::fix tests", "global::fix tests::h"); }},
      {"accepted", [&] { store.record_acceptance("pat_1"); }},
      {"rejected", [&] { store.record_rejection("pat_1"); }},
      {"loaded", [&] {
         // A load swaps the contents in one go instead of changing single entries, so a snapshot
         // must also drop what it copied earlier and the store no longer has.
         PersistedPatterns document;
         document.patterns = {saved_pattern("pat_2", "deploy")};
         document.trigger_counts = {{"global::deploy", 5}};
         store.replace_contents(document);
       }},
      {"mined after the load", [&] { store.record_mined("pat_3", trigger, hint, 1, 1, "k3", "c3"); }},
      {"cleared", [&] { store.clear_behavior_patterns(); }},
      {"mined after the clear", [&] { store.record_mined("pat_4", trigger, hint, 7, 6, "k4", "c4"); }},
      {"mined and judged twice between snapshots", [&] {
         // Four changes hit one pattern before the next snapshot. It must be listed once, with the
         // result of the last change.
         store.record_mined("pat_5", trigger, hint, 1, 1, "k5", "c5");
         store.record_acceptance("pat_5");
         store.record_mined("pat_5", trigger, hint, 3, 2, "k5", "c5");
         store.record_rejection("pat_5");
       }},
      {"mined, then cleared, then mined again", [&] {
         // Key k6 is used on both sides of the clear and c6 only before it, so a copy kept from
         // before the clear would show up as a wrong or extra count.
         store.record_mined("pat_6", trigger, hint, 1, 1, "k6", "c6");
         store.clear_behavior_patterns();
         store.record_mined("pat_7", trigger, hint, 2, 2, "k6", "c7");
       }},
      {"mined, then loaded over", [&] {
         // pat_8 is still waiting to be copied when the load arrives, and no snapshot has seen it.
         // The pending change must not bring it back or hide pat_9.
         store.record_mined("pat_8", trigger, hint, 1, 1, "k8", "c8");
         PersistedPatterns document;
         document.patterns = {saved_pattern("pat_9", "review")};
         document.cooccurrence_counts = {{"global::review::h", 2}};
         store.replace_contents(document);
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    EXPECT_EQ(snapshot_of(store), held(store));
  }
}

// Snapshots taken while other threads mine, judge and clear each list every pattern once, and
// the first one after those threads stop holds exactly what the store does.
TEST(UnchangedSaves, SnapshotsTakenWhileTheStoreChangesMissNothing) {
  PatternStore store;
  const PatternAction hint{PatternAction::HintAgent{"run the tests"}};
  const PatternTrigger trigger{"fix tests", "fix the tests", "global"};
  std::atomic<bool> stop{false};
  // The result is thrown away because the store may change before it could be compared. The
  // duplicate check inside snapshot_of still runs on every pass.
  std::jthread snapshots([&] {
    while (!stop.load()) (void)snapshot_of(store);
  });
  {
    // The writers live in their own block because a jthread joins when destroyed: the closing
    // brace waits for all three before stop is set.
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 3; ++writer) {
      writers.emplace_back([&, writer] {
        for (std::uint32_t n = 1; n <= 3000; ++n) {
          // Each writer cycles through 40 keys, so most rounds update existing entries. For writer
          // 1 and n = 47 the key is "1_7", giving pat_1_7 and c1_7, while the trigger key "t7"
          // carries no writer number, so all three writers compete for the same counts.
          const std::string key = std::to_string(writer) + "_" + std::to_string(n % 40);
          store.record_mined("pat_" + key, trigger, hint, n, n, "t" + std::to_string(n % 40), "c" + key);
          // Writer 0 can clear the store between these two calls, so an acceptance may name a
          // pattern that is already gone.
          if (n % 7 == 0) store.record_acceptance("pat_" + key);
          if (writer == 0 && n % 1000 == 0) store.clear_behavior_patterns();
        }
      });
    }
  }
  // The loop watches this flag and not the jthread's own stop token, so joining before setting it
  // would never return. After the join nothing else touches the store, and the two readings below
  // can be compared.
  stop = true;
  snapshots.join();
  EXPECT_EQ(snapshot_of(store), held(store));
}

}  // namespace
}  // namespace corvane::memory
