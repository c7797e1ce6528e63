// The memory orchestrator with its stores on disk: binding, saving, clearing, seeds, the
// working memory, and saves that overlap.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "memory/learning_memory.h"
#include "platform/atomic_file.h"
#include "secrets/session_scope.h"
#include "support/python_json.h"
#include "support/temp_dir.h"

namespace corvane::memory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The quarter second puts a fraction into the stored times, so the comparisons after a reload fail
// if a writer drops it.
const WallTime kAt = WallTime(std::chrono::seconds(1738314300)) + 250ms;  // 2025-01-31T09:05:00.250Z

BehaviorPattern one_pattern(std::string id, std::string example = "fix the tests") {
  BehaviorPattern pattern;
  pattern.id = std::move(id);
  pattern.trigger = {"fix tests", std::move(example), "global"};
  pattern.action.kind = PatternAction::InvokeTool{"shell", json::Value{{"cmd", "make test"}}};
  pattern.stage = PatternStage::Proposed;
  pattern.trigger_count = 3;
  pattern.cooccurrence_count = 2;
  pattern.created_at = kAt;
  pattern.updated_at = kAt;
  return pattern;
}

Playbook one_playbook() {
  Playbook playbook;
  playbook.id = "pb1";
  playbook.intent = "release";
  playbook.intent_key = "release";
  playbook.steps = {{"tool", "build()", true}};
  playbook.expected_outcome.state = EpisodeOutcome::Failure{"flaky"};
  playbook.postconditions = {{PostCondition::FileExists{"CHANGELOG"}}};
  playbook.success_count = 4;
  playbook.typical_tools = {"shell"};
  playbook.created_at = kAt;
  playbook.updated_at = kAt;
  playbook.source_episodes = {"ep1"};
  return playbook;
}

// 0.84999996 is the float one step below the one nearest to 0.85, so a writer that rounded the
// confidence to a few digits would read back as a different fact.
SemanticFact one_fact() {
  return {"0b6c", FactCategory::Preference, "I prefer tabs", std::nullopt, 0.84999996f, 3, kAt, kAt};
}

PromptVariant one_variant() { return {"v1", "plan", "be brief", 2, 1, kAt, kAt}; }

// The memory returned is not bound to a directory, so a test decides itself when saves begin to
// reach the disk. The count key joins the trigger's scope and key with "::", here "global" and
// "fix tests".
std::shared_ptr<LearningMemory> filled_memory() {
  auto memory = std::make_shared<LearningMemory>();
  PersistedPatterns patterns;
  patterns.patterns = {one_pattern("pat_1")};
  patterns.trigger_counts = {{"global::fix tests", 3}};
  memory->replace_behavior_patterns(patterns);
  memory->replace_playbooks({one_playbook()});
  memory->replace_semantic_facts({one_fact()});
  memory->replace_prompt_variants({one_variant()});
  return memory;
}

struct Documents {
  fs::path patterns, playbooks, facts, variants;
};

Documents documents_in(const fs::path& dir) {
  return {dir / "memory_v2" / "patterns.json", dir / "memory_v2" / "playbooks.json", dir / "semantic_facts.json",
          dir / "prompt_variants.json"};
}

// ASSERT_TRUE returns from the enclosing function, which must return void. A failed save therefore
// skips the saves after it here, while the calling test goes on.
void save_all(LearningMemory& memory) {
  ASSERT_TRUE(memory.save_behavior_patterns());
  ASSERT_TRUE(memory.save_playbooks());
  ASSERT_TRUE(memory.save_semantic_facts());
  ASSERT_TRUE(memory.save_prompt_variants());
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so comparing with
// 0600 also catches those. If stat fails, the zeroed struct gives mode 0, which is not 0600
// either.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

WorkingMemoryItem item(int n) { return {"title " + std::to_string(n), "content", std::nullopt, kAt, kWorkingItemPattern}; }

TEST(WorkingMemory, KeepsTheLastSixteenPerKey) {
  LearningMemory memory;
  // Seventeen pushes against a limit of sixteen push out just the oldest, "title 1", so the list
  // runs from "title 2" to "title 17".
  for (int n = 1; n <= 17; ++n) memory.push_working_memory("cli", item(n));
  memory.push_working_memory("thread-1", item(100));
  auto items = memory.working_memory_items("cli");
  ASSERT_EQ(items.size(), 16u);
  EXPECT_EQ(items.front().title, "title 2");
  EXPECT_EQ(items.back().title, "title 17");
  EXPECT_FALSE(items.front().source.has_value());
  ASSERT_EQ(memory.working_memory_items("thread-1").size(), 1u);
  // Keys are case-sensitive, and a key never pushed gives an empty list, not an error.
  EXPECT_TRUE(memory.working_memory_items("CLI").empty());

  published_config::state::clear_memory_stores(memory);
  EXPECT_EQ(memory.working_memory_items("cli").size(), 16u);
}

TEST(LearningMemory, UnboundSavesWriteNothingAndSucceed) {
  testing::TempDir dir;
  auto memory = filled_memory();
  save_all(*memory);
  EXPECT_FALSE(memory->semantic_facts_path());
  memory->attach_memory_dir(dir / "memory");
  EXPECT_FALSE(fs::exists(dir / "memory"));  // binding creates nothing either
}

TEST(LearningMemory, SavesEachStoreOwnerOnlyAndReadsItBackEqual) {
  testing::TempDir dir;
  auto memory = filled_memory();
  memory->attach_memory_dir(dir / "memory");
  save_all(*memory);
  const Documents docs = documents_in(dir / "memory");
  for (const fs::path& path : {docs.patterns, docs.playbooks, docs.facts, docs.variants}) {
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(mode_of(path), 0600u);
    // A second JSON parser has to accept the text, so a mistake shared by the engine's own writer
    // and reader can still show.
    EXPECT_TRUE(testing::python_sorted_compact_json(testing::read_text(path)));
  }
  // A default-constructed iterator marks the end, so this counts the entries. patterns.json and
  // playbooks.json make two; a temporary left behind by a save would make a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "memory" / "memory_v2"), {}), 2);  // no temporaries
  auto patterns = read_persisted_patterns(testing::read_text(docs.patterns));
  ASSERT_TRUE(patterns) << patterns.error().display();
  EXPECT_EQ(patterns->version, 1u);
  EXPECT_EQ(patterns->patterns, memory->list_behavior_patterns());
  EXPECT_EQ(patterns->trigger_counts.at("global::fix tests"), 3u);
  EXPECT_EQ(read_persisted_playbooks(testing::read_text(docs.playbooks))->playbooks, memory->list_playbooks());
  EXPECT_EQ(*read_semantic_facts_document(testing::read_text(docs.facts)), memory->sorted_semantic_facts());
  EXPECT_EQ(*read_prompt_variants_document(testing::read_text(docs.variants)), memory->sorted_prompt_variants());
}

TEST(LearningMemory, ClearingRewritesTheFourDocumentsEmptyAndKeepsWorkingMemory) {
  testing::TempDir dir;
  auto memory = filled_memory();
  memory->attach_memory_dir(dir / "memory");
  save_all(*memory);
  memory->push_working_memory("cli", item(1));

  published_config::state::clear_memory_stores(*memory);

  // No save is called after the clear, so the empty documents read here come from the clear
  // itself. Without that write, the old records would return at the next load.
  const Documents docs = documents_in(dir / "memory");
  EXPECT_EQ(testing::read_text(docs.patterns),
            "{\n  \"version\": 1,\n  \"patterns\": [],\n  \"triggerCounts\": {},\n  \"cooccurrenceCounts\": {}\n}");
  EXPECT_EQ(testing::read_text(docs.playbooks), "{\n  \"version\": 1,\n  \"playbooks\": []\n}");
  EXPECT_EQ(testing::read_text(docs.facts), "[]");
  EXPECT_EQ(testing::read_text(docs.variants), "[]");
  EXPECT_TRUE(memory->list_behavior_patterns().empty());
  EXPECT_TRUE(memory->list_playbooks().empty());
  EXPECT_EQ(memory->working_memory_items("cli").size(), 1u);
}

TEST(LearningMemory, BindingAgainMovesAllThreeDirectories) {
  testing::TempDir dir;
  auto memory = filled_memory();
  memory->attach_memory_dir(dir / "first");
  // Rebinding has to reach every store before the first save. If one kept the old directory, its
  // save would create `first` and the check below would fail.
  memory->attach_memory_dir(dir / "second");
  save_all(*memory);
  EXPECT_FALSE(fs::exists(dir / "first"));
  const Documents docs = documents_in(dir / "second");
  for (const fs::path& path : {docs.patterns, docs.playbooks, docs.facts, docs.variants}) {
    EXPECT_TRUE(fs::exists(path)) << path;
  }
}

TEST(LearningMemory, EveryTableGetsASeedOfItsOwn) {
  LearningMemory first;
  LearningMemory second;
  std::vector<std::uint64_t> seeds = first.table_seeds();
  ASSERT_EQ(seeds.size(), 9u);
  const auto before_clear = second.table_seeds();
  seeds.insert(seeds.end(), before_clear.begin(), before_clear.end());
  published_config::state::clear_memory_stores(second);
  const auto after_clear = second.table_seeds();
  // The facts and prompt-variant tables are replaced by new ones; the others keep theirs.
  seeds.push_back(after_clear[7]);
  seeds.push_back(after_clear[8]);
  // A set drops duplicates, so equal sizes mean that all twenty seeds differ: nine from each
  // memory and two made by the clear. The seven seeds that the clear keeps are not added again, as
  // they would count as duplicates.
  EXPECT_EQ(std::set<std::uint64_t>(seeds.begin(), seeds.end()).size(), seeds.size());
}

TEST(LearningMemory, FailedSavesSayWhichDocumentAndWhy) {
  testing::TempDir dir;
  // A regular file at this path makes creating the directory fail whatever rights the user has, so
  // the test also works for root.
  testing::write_text(dir / "memory", "a file where the folder should be");
  auto memory = filled_memory();
  memory->attach_memory_dir(dir / "memory");
  auto patterns = memory->save_behavior_patterns();
  ASSERT_FALSE(patterns);
  // Pattern errors come through as plain IO errors that name memory_v2; the facts and variants
  // savers put their own "AI error" text in front.
  EXPECT_TRUE(patterns.error().display().starts_with("IO error: create " + (dir / "memory" / "memory_v2").string()))
      << patterns.error().display();
  auto facts = memory->save_semantic_facts();
  ASSERT_FALSE(facts);
  // The folder is opened before anything is written in it, so its fault is the one said.
  EXPECT_TRUE(facts.error().display().starts_with("AI error: write semantic facts: IO error: create " +
                                                  (dir / "memory").string() + ": "))
      << facts.error().display();
  auto variants = memory->save_prompt_variants();
  ASSERT_FALSE(variants);
  EXPECT_TRUE(variants.error().display().starts_with("AI error: write prompt variants: "));
}

TEST(LearningMemory, SecretsSeenInTurnsAreRedactedBeforeWriting) {
  testing::TempDir dir;
  const std::string secret = "sk-memory-test-9f3a7c2e51";
  // The label given here comes back in the marker that replaces the secret, so a reader of the
  // saved document can tell which secret stood there.
  secrets::register_scoped_secret("test:memory", secret);
  auto memory = std::make_shared<LearningMemory>();
  PersistedPatterns patterns;
  patterns.patterns = {one_pattern("pat_1", "use key " + secret)};
  memory->replace_behavior_patterns(patterns);
  SemanticFact fact = one_fact();
  fact.statement = "my key is " + secret;
  memory->replace_semantic_facts({fact});
  memory->attach_memory_dir(dir / "memory");
  save_all(*memory);
  // These two documents hold the planted text. Both checks are needed: a save that dropped the
  // whole text would pass the first one alone.
  for (const fs::path& path : {documents_in(dir / "memory").patterns, documents_in(dir / "memory").facts}) {
    const std::string text = testing::read_text(path);
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find("[secret-redacted:test:memory]"), std::string::npos) << text;
  }
}

// Saves racing each other and a writer of the store: every save is complete, whichever wins.
TEST(LearningMemory, OverlappingSavesLeaveOneCompleteDocument) {
  testing::TempDir dir;
  auto memory = filled_memory();
  memory->attach_memory_dir(dir / "memory");
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int n = 0; !stop; ++n) {
      PersistedPatterns patterns;
      // n % 5 runs from 0 to 4, so each replacement holds one to five patterns and the saved list
      // is never empty; the facts switch between none and one.
      for (int i = 0; i <= n % 5; ++i) patterns.patterns.push_back(one_pattern("pat_" + std::to_string(i)));
      memory->replace_behavior_patterns(patterns);
      memory->replace_semantic_facts(std::vector<SemanticFact>(static_cast<std::size_t>(n % 2), one_fact()));
    }
  });
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        EXPECT_TRUE(memory->save_behavior_patterns());
        EXPECT_TRUE(memory->save_semantic_facts());
      }
    });
  }
  // The savers are joined before `stop` is set, so the writer keeps replacing the stores until the
  // last save is done.
  for (auto& saver : savers) saver.join();
  stop = true;
  writer.join();
  const Documents docs = documents_in(dir / "memory");
  auto patterns = read_persisted_patterns(testing::read_text(docs.patterns));
  ASSERT_TRUE(patterns) << patterns.error().display();
  EXPECT_GE(patterns->patterns.size(), 1u);
  EXPECT_TRUE(read_semantic_facts_document(testing::read_text(docs.facts)));
  // Only patterns and facts are saved here, so memory_v2 holds one file. A temporary left by any
  // of the 200 saves (4 threads, 25 rounds, 2 stores) would raise one of these counts.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "memory" / "memory_v2"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "memory"), {}), 2);  // memory_v2 and the facts
}

}  // namespace
}  // namespace corvane::memory
