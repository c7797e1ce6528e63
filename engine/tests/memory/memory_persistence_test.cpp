// Loading a memory from its four documents, the records the load logs, and the save-all of
// the configuration-state bundle.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/status_line.h"
#include "memory/learning_memory.h"
#include "memory/memory_persistence.h"
#include "published_config/state/bundle.h"
#include "support/temp_dir.h"

namespace corvane::memory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const WallTime kPersistAt = WallTime(std::chrono::seconds(1738314300));

struct Files {
  fs::path base;
  fs::path patterns() const { return base / "memory_v2" / "patterns.json"; }
  fs::path playbooks() const { return base / "memory_v2" / "playbooks.json"; }
  fs::path facts() const { return base / "semantic_facts.json"; }
  fs::path variants() const { return base / "prompt_variants.json"; }
};

// The parent is created first because some tests write a document before any save has made the
// folders.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  testing::write_text(path, text);
}

BehaviorPattern pattern(std::string id) {
  BehaviorPattern p;
  p.id = std::move(id);
  p.trigger = {"fix tests", "fix the tests", "global"};
  p.action.kind = PatternAction::ApplySkill{"skill.tests"};
  p.trigger_count = 3;
  p.cooccurrence_count = 3;
  p.created_at = kPersistAt;
  p.updated_at = kPersistAt;
  return p;
}

SemanticFact fact() { return {"f1", FactCategory::Preference, "I prefer tabs", std::nullopt, 0.84999996f, 3, kPersistAt, kPersistAt}; }
PromptVariant variant() { return {"v1", "plan", "be brief", 2, 1, kPersistAt, kPersistAt}; }

// A bound memory holding one of everything, saved to `base`.
void save_one_of_each(const fs::path& base) {
  LearningMemory memory;
  PersistedPatterns patterns;
  patterns.patterns = {pattern("pat_1")};
  patterns.trigger_counts = {{"global::fix tests", 3}};
  // A co-occurrence key extends the trigger key with the action's kind and id. Both counts match
  // those in the pattern, three each.
  patterns.cooccurrence_counts = {{"global::fix tests::skill::skill.tests", 3}};
  memory.replace_behavior_patterns(patterns);
  Playbook playbook;
  playbook.id = "pb1";
  playbook.intent = "release";
  playbook.intent_key = "release";
  playbook.created_at = kPersistAt;
  playbook.updated_at = kPersistAt;
  memory.replace_playbooks({playbook});
  memory.replace_semantic_facts({fact()});
  memory.replace_prompt_variants({variant()});
  // Binding has to come before the save: an unbound memory reports success and writes nothing, and
  // the loading tests would find no files.
  memory.attach_memory_dir(base);
  // The bundle takes a shared_ptr but this memory lives on the stack, so the deleter does nothing;
  // a normal one would try to free stack memory.
  ASSERT_TRUE(published_config::state::persist_config_state_bundle(
      published_config::state::ConfigStateBundle({}, {}, std::shared_ptr<LearningMemory>(&memory, [](auto*) {}))));
}

struct Loaded {
  std::vector<BehaviorPattern> patterns;
  std::vector<Playbook> playbooks;
  std::vector<SemanticFact> facts;
  std::vector<PromptVariant> variants;
  std::vector<LogEntry> log;
};

// Loads into a fresh memory, so whatever comes back was read from disk. The capture starts before
// the binding and is read last, so it holds every record the load logs.
Loaded load(const fs::path& base) {
  ScopedLogCapture capture;
  LearningMemory memory;
  memory.attach_memory_dir(base);
  memory.load_memory_stores();
  return {memory.list_behavior_patterns(), memory.list_playbooks(), memory.sorted_semantic_facts(),
          memory.sorted_prompt_variants(), capture.entries()};
}

// A missing document counts as an empty store, so unlike a stale or damaged one it leaves no log
// record.
TEST(LoadMemoryStores, NoFilesLoadNothingAndLogNothing) {
  testing::TempDir dir;
  const Loaded loaded = load(dir / "memory");
  EXPECT_TRUE(loaded.patterns.empty());
  EXPECT_TRUE(loaded.playbooks.empty());
  EXPECT_TRUE(loaded.facts.empty());
  EXPECT_TRUE(loaded.variants.empty());
  EXPECT_TRUE(loaded.log.empty());
}

TEST(LoadMemoryStores, SavedStoresLoadBackAndLoadingTwiceReplaces) {
  testing::TempDir dir;
  save_one_of_each(dir / "memory");
  ScopedLogCapture capture;
  LearningMemory memory;
  memory.attach_memory_dir(dir / "memory");
  memory.load_memory_stores();
  // Had the second load appended instead of replaced, the sizes below would be 2.
  memory.load_memory_stores();
  EXPECT_TRUE(capture.entries().empty());
  ASSERT_EQ(memory.list_behavior_patterns().size(), 1u);
  EXPECT_EQ(memory.list_behavior_patterns()[0], pattern("pat_1"));
  EXPECT_EQ(memory.list_playbooks().size(), 1u);
  EXPECT_EQ(memory.sorted_semantic_facts(), std::vector<SemanticFact>{fact()});
  EXPECT_EQ(memory.sorted_prompt_variants(), std::vector<PromptVariant>{variant()});
  EXPECT_EQ(memory.established_fact_statements(std::nullopt), std::vector<std::string>{"I prefer tabs"});
  // The live counts start from the saved ones: the next sighting is the fourth.
  MemoryEpisode again;
  // "the" is a stop word, so the task's key is "fix tests" and meets the count saved under
  // "global::fix tests". Starting at 3, one more sighting gives 4 for the trigger and 4 for the
  // pair of trigger and action.
  again.task = "fix the tests";
  again.actions = {pattern("pat_1").action};
  again.outcome.state = EpisodeOutcome::Success{};
  const auto touched = memory.observe_turn_patterns(again);
  ASSERT_EQ(touched.size(), 1u);
  // The id expected is the one derived from trigger and action, not the literal "pat_1" that the
  // saved pattern carried.
  EXPECT_EQ(touched[0].id, behavior_pattern_id(touched[0].trigger, touched[0].action));
  EXPECT_EQ(touched[0].trigger_count, 4u);
  EXPECT_EQ(touched[0].cooccurrence_count, 4u);
}

TEST(LoadMemoryStores, EachDamagedOrStaleFileIsLoggedAsItsOwnAndTheRestStillLoad) {
  struct Case {
    std::string name;
    std::string file;  // "patterns", "playbooks", "facts" or "variants"
    std::optional<std::string> content;  // none: a directory in the file's place
    LogLevel level;
    std::string_view target;
    std::string message;  // the whole message, or its start when `prefix`
    bool prefix = false;
  };
  // A readable document with another version is stale: it is logged as Info under the store's own
  // target, and an absent version counts as 0. A document that cannot be read or parsed gives a
  // Warn under the shared persistence target. Each store keeps its own wording: unreadable
  // patterns say "IO error", unreadable facts "AI error: read semantic facts".
  const std::vector<Case> cases = {
      {"patterns v2", "patterns", R"({"version": 2, "patterns": []})", LogLevel::Info, kPatternsLogTarget,
       "[patterns_db] schema mismatch (have v2, want v1); ignoring stale file"},
      {"patterns without version", "patterns", R"({"patterns": []})", LogLevel::Info, kPatternsLogTarget,
       "[patterns_db] schema mismatch (have v0, want v1); ignoring stale file"},
      {"patterns version as text", "patterns", R"({"version": "1"})", LogLevel::Warn, kPersistLogTarget,
       "[memory_v2] load patterns: Serialization error: invalid type: string \"1\", expected u32", true},
      {"patterns unreadable", "patterns", std::nullopt, LogLevel::Warn, kPersistLogTarget,
       "[memory_v2] load patterns: IO error: Is a directory (os error 21)"},
      {"playbooks v0", "playbooks", R"({"version": 0})", LogLevel::Info, kPlaybooksLogTarget,
       "[playbooks] schema mismatch, ignoring stale file"},
      {"playbooks unreadable", "playbooks", std::nullopt, LogLevel::Warn, kPersistLogTarget,
       "[memory_v2] load playbooks: IO error: Is a directory (os error 21)"},
      {"facts truncated", "facts", R"([{"id": "f1", "category": "pref)", LogLevel::Warn, kPersistLogTarget,
       "[memory_v2] load semantic: AI error: parse semantic facts: ", true},
      {"facts an object", "facts", R"({})", LogLevel::Warn, kPersistLogTarget,
       "[memory_v2] load semantic: AI error: parse semantic facts: invalid type: map", true},
      {"facts unreadable", "facts", std::nullopt, LogLevel::Warn, kPersistLogTarget,
       "[memory_v2] load semantic: AI error: read semantic facts: Is a directory (os error 21)"},
      {"variants missing a key", "variants",
       R"([{"id": "v", "slot": "s", "instruction": "i", "trials": 1, "createdAt": "2025-01-31T09:05:00Z",
           "updatedAt": "2025-01-31T09:05:00Z"}])",
       LogLevel::Warn, kPersistLogTarget,
       "[memory_v2] load prompt optimizer: AI error: parse prompt variants: missing field `successes`", true},
      {"variants unreadable", "variants", std::nullopt, LogLevel::Warn, kPersistLogTarget,
       "[memory_v2] load prompt optimizer: AI error: read prompt variants: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const Files files{dir / "memory"};
    // Each case starts from four good documents and damages one, so any other missing record or
    // extra log line shows that the damage spread.
    save_one_of_each(files.base);
    const fs::path path = c.file == "patterns"    ? files.patterns()
                          : c.file == "playbooks" ? files.playbooks()
                          : c.file == "facts"     ? files.facts()
                                                  : files.variants();
    fs::remove(path);
    if (c.content) {
      write(path, *c.content);
    } else {
      // Reading a directory as a file fails with EISDIR, error 21 on Linux. It does so for root
      // too, whom file permissions would not stop.
      fs::create_directories(path);
    }
    const Loaded loaded = load(files.base);
    // Exactly one record: the three intact documents load silently. The ASSERT also guards the
    // `log[0]` accesses below.
    ASSERT_EQ(loaded.log.size(), 1u) << c.name;
    EXPECT_EQ(loaded.log[0].level, c.level) << c.name;
    EXPECT_EQ(loaded.log[0].target, c.target) << c.name;
    // Messages marked as prefixes go on with details from the parser, such as the position, so
    // only their start is compared.
    if (c.prefix) {
      EXPECT_TRUE(loaded.log[0].message.starts_with(c.message)) << c.name << ": " << loaded.log[0].message;
    } else {
      EXPECT_EQ(loaded.log[0].message, c.message) << c.name;
    }
    // Only the file at fault is left out.
    EXPECT_EQ(loaded.patterns.size(), c.file == "patterns" ? 0u : 1u) << c.name;
    EXPECT_EQ(loaded.playbooks.size(), c.file == "playbooks" ? 0u : 1u) << c.name;
    EXPECT_EQ(loaded.facts.size(), c.file == "facts" ? 0u : 1u) << c.name;
    EXPECT_EQ(loaded.variants.size(), c.file == "variants" ? 0u : 1u) << c.name;
  }
}

TEST(LoadMemoryStores, ParseErrorsSayWhereInTheFile) {
  testing::TempDir dir;
  const Files files{dir / "memory"};
  write(files.facts(), "[\n  {\"id\": ");
  const Loaded loaded = load(files.base);
  ASSERT_EQ(loaded.log.size(), 1u);
  EXPECT_NE(loaded.log[0].message.find(" at line 2 column "), std::string::npos) << loaded.log[0].message;
}

TEST(LoadMemoryStores, FactsAreLookedForBesideTheFolderNotInIt) {
  testing::TempDir dir;
  save_one_of_each(dir / "saved");
  const Files files{dir / "memory"};
  // copy_file creates no folders, so memory_v2 must exist first. The copied facts are valid, so
  // only their place explains why none load, and the empty log shows that a misplaced document is
  // passed over without a word.
  fs::create_directories(files.base / "memory_v2");
  fs::copy_file(Files{dir / "saved"}.facts(), files.base / "memory_v2" / "semantic_facts.json");
  const Loaded loaded = load(files.base);
  EXPECT_TRUE(loaded.facts.empty());
  EXPECT_TRUE(loaded.log.empty());
}

TEST(LoadMemoryStores, AFailedLoadKeepsWhatTheTablesHeld) {
  testing::TempDir dir;
  const Files files{dir / "memory"};
  save_one_of_each(files.base);
  LearningMemory memory;
  memory.attach_memory_dir(files.base);
  memory.load_memory_stores();
  // Two different faults: JSON that breaks off, and a whole document with a foreign version. Both
  // must leave the table as it was, so a load may replace a table only after its document has been
  // accepted.
  write(files.facts(), "[");
  write(files.patterns(), R"({"version": 7})");
  ScopedLogCapture capture;
  memory.load_memory_stores();
  // One record for each faulty document; the first load is not counted because the capture starts
  // after it.
  EXPECT_EQ(capture.entries().size(), 2u);
  EXPECT_EQ(memory.sorted_semantic_facts().size(), 1u);
  EXPECT_EQ(memory.list_behavior_patterns().size(), 1u);
  EXPECT_EQ(testing::read_text(files.facts()), "[");  // loading never rewrites a file
}

TEST(SaveAll, AFailingPlaybookSaverStopsTheFactsAndVariantsAndIsReturned) {
  testing::TempDir dir;
  const Files files{dir / "memory"};
  // A non-empty folder where playbooks.json should be: the rename over it fails.
  fs::create_directories(files.playbooks() / "in-the-way");
  LearningMemory memory;
  memory.replace_semantic_facts({fact()});
  memory.replace_prompt_variants({variant()});
  memory.attach_memory_dir(files.base);
  ScopedLogCapture capture;
  // The two parts of the key, "cfg" and "3", appear in the log record as cfg@3.
  published_config::state::ConfigStateBundle bundle(published_config::state::config_state_key("cfg", "3"), {},
                                                    std::shared_ptr<LearningMemory>(&memory, [](auto*) {}));
  auto saved = published_config::state::persist_config_state_bundle(bundle);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().display().starts_with("IO error: commit " + files.playbooks().string()))
      << saved.error().display();
  // The order of the saves shows here: patterns, then playbooks, then facts and variants. Patterns
  // saved before the failure stay on disk, so a failed save-all can leave documents of different
  // age.
  EXPECT_TRUE(fs::exists(files.patterns()));
  EXPECT_FALSE(fs::exists(files.facts()));
  EXPECT_FALSE(fs::exists(files.variants()));
  // The failure is returned and also logged once, with the same text, so it leaves a trace even
  // where a caller ignores the result.
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_EQ(capture.entries()[0].level, LogLevel::Warn);
  EXPECT_EQ(capture.entries()[0].message, "[config_state] persist cfg@3: " + saved.error().display());
}

}  // namespace
}  // namespace corvane::memory
