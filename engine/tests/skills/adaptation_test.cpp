/*
 * Runs the adaptation pass over a fake learning memory and reads back the candidate ledger it
 * leaves on disk. A test fills the memory with established facts and staged patterns, wraps it in
 * a bundle, optionally adds a scripted model, and then checks the returned counts, the saved
 * entries or both. The bundle, the ledger path and the loader share one key under a temporary
 * state folder, so what a run saves is what the test loads. The last test overlaps two runs on
 * that one state.
 */
#include "skills/adaptation.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "skills/candidate_ledger.h"
#include "support/fake_learning_memory.h"
#include "support/temp_dir.h"

namespace corvane::skills {
namespace {

namespace fs = std::filesystem;
using corvane::testing::behavior_pattern;
using corvane::testing::FakeLearningMemory;
using published_config::state::ConfigStateBundle;
using published_config::state::ConfigStateKey;
using published_config::state::PatternAction;
using published_config::state::PatternStage;

// A proposer that answers what the test scripted and records what it was asked.
class ScriptedProposer final : public SkillProposer {
 public:
  explicit ScriptedProposer(std::vector<std::string> answer) : answer_(std::move(answer)) {}

  std::vector<std::string> propose_skills(std::string_view learned_state) const override {
    {
      // The lock covers the recording alone. The callback below may sleep, and asked() would be
      // blocked for that long if the lock were still held.
      std::lock_guard lock(mutex_);
      asked_.emplace_back(learned_state);
    }
    if (on_call) on_call();
    return answer_;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // Read without the lock, so it must be set before a run can reach the proposer.
  std::function<void()> on_call;

 private:
  std::vector<std::string> answer_;
  // Mutable, like the record it guards, because the overridden method is const and still has to
  // note each question.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

PatternAction tool_action(std::string tool) {
  return {PatternAction::InvokeTool{std::move(tool), json::Value::object()}};
}
PatternAction skill_action(std::string id) { return {PatternAction::ApplySkill{std::move(id)}}; }
PatternAction hint_action(std::string text) { return {PatternAction::HintAgent{std::move(text)}}; }

class Adaptation : public ::testing::Test {
 protected:
  // Each call builds a new bundle over the same key, so two calls stand for two holders of one
  // state. A null argument selects the fixture's memory; a bundle without memory has to be built
  // by hand.
  std::shared_ptr<ConfigStateBundle> bundle(std::shared_ptr<FakeLearningMemory> with = nullptr) {
    return std::make_shared<ConfigStateBundle>(key_, published_config::state::Lineage{}, with ? with : memory_);
  }
  fs::path ledger_path() const { return candidate_ledger_path(key_); }
  CandidateLedger ledger() const { return load_candidate_ledger(key_); }

  corvane::testing::TempDir temp_;
  // Declared after the temporary folder because its initializer reads that folder's path.
  ScopedEnv state_dir_{"CORVANE_CONFIG_STATE_DIR", (temp_.path() / "state").string()};
  const ConfigStateKey key_{"cfg", "7"};
  std::shared_ptr<FakeLearningMemory> memory_ = std::make_shared<FakeLearningMemory>();
};

// Of the seven patterns only pat_1 to pat_3 qualify, being Active with a tool or skill action.
// pat_4 is Active but only a hint, and the last three are Observed, Suppressed and Proposed.
TEST_F(Adaptation, FactsAndToolOrSkillPatternsBecomeCandidatesOnce) {
  memory_->set_established({"prefers tabs", "uses pnpm"});
  memory_->set_patterns({
      behavior_pattern("pat_1", "global", "k", PatternStage::Active, tool_action("git")),
      behavior_pattern("pat_2", "global", "k", PatternStage::Active, tool_action("git")),
      behavior_pattern("pat_3", "global", "k", PatternStage::Active, skill_action("sk_lint")),
      behavior_pattern("pat_4", "global", "k", PatternStage::Active, hint_action("be brief in every answer")),
      behavior_pattern("pat_5", "global", "k", PatternStage::Observed, tool_action("make")),
      behavior_pattern("pat_6", "global", "k", PatternStage::Suppressed, skill_action("sk_old")),
      behavior_pattern("pat_7", "global", "k", PatternStage::Proposed, tool_action("npm")),
  });
  // The counts are fact candidates added or promoted, skill candidates added, and entries in the
  // ledger: two facts, three patterns, five in all.
  EXPECT_EQ(run_adaptation(*bundle(), {}, "2026-12-17T22:00:00+00:00"), (AdaptationOutcome{2, 3, 5}));

  const struct {
    const char* kind;
    const char* summary;
    // A fact's key is the hash of its bare text, while a pattern's text is prefixed with its id.
    // That keeps pat_1 and pat_2 as two entries although both are about git and share a summary.
    std::string hashed;
    const char* status;
  } expected[] = {
      {"behavior", "prefers tabs", "prefers tabs", "applied"},
      {"behavior", "uses pnpm", "uses pnpm", "applied"},
      {"skill", "recurring tool use → skill: git", "pat_1:recurring tool use → skill: git", "proposed"},
      {"skill", "recurring tool use → skill: git", "pat_2:recurring tool use → skill: git", "proposed"},
      {"skill", "recurring skill application → sk_lint", "pat_3:recurring skill application → sk_lint", "proposed"},
  };
  const CandidateLedger written = ledger();
  ASSERT_EQ(written.entries.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const LedgerEntry& e = written.entries[i];
    EXPECT_EQ(e.kind, expected[i].kind) << i;
    EXPECT_EQ(e.summary, expected[i].summary) << i;
    EXPECT_EQ(e.workload_key, hash_workload_key(expected[i].hashed)) << i;
    EXPECT_EQ(e.status, expected[i].status) << i;
    EXPECT_EQ(e.stage, "S2") << i;
    EXPECT_EQ(e.provenance, std::vector<std::string>{"config-state/cfg/7"}) << i;
    EXPECT_EQ(e.created_at, "2026-12-17T22:00:00+00:00") << i;
  }

  // A second run over the same memory changes nothing and writes nothing.
  struct stat before {};
  // The inode and the modification time are taken because equal contents would not reveal a
  // rewrite with the same bytes.
  ASSERT_EQ(::stat(ledger_path().c_str(), &before), 0);
  // The later timestamp must not reach the entries already stored. Nothing is added, so the first
  // two counts are zero while the total stays five.
  EXPECT_EQ(run_adaptation(*bundle(), {}, "2026-12-18T00:00:00+00:00"), (AdaptationOutcome{0, 0, 5}));
  struct stat after {};
  ASSERT_EQ(::stat(ledger_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(Adaptation, ABundleWithoutMemoryIsLeftAlone) {
  auto plain = std::make_shared<ConfigStateBundle>(key_, published_config::state::Lineage{}, nullptr);
  EXPECT_EQ(run_adaptation(*plain, {}, std::nullopt), AdaptationOutcome{});
  // The parent folder is checked, not just the file: a bundle without memory must not even cause
  // the folder to be created.
  EXPECT_FALSE(fs::exists(ledger_path().parent_path()));
}

TEST_F(Adaptation, ModelProposalsAreTrimmedAndEmptyOnesDropped) {
  memory_->set_established({"prefers tabs"});
  memory_->set_patterns({
      behavior_pattern("pat_1", "global", "k", PatternStage::Active, tool_action("git")),
      behavior_pattern("pat_2", "global", "k", PatternStage::Active, hint_action("short")),
      behavior_pattern("pat_3", "global", "k", PatternStage::Observed, tool_action("make")),
  });
  auto proposer =
      std::make_shared<ScriptedProposer>(std::vector<std::string>{"  add tests after scaffolding \n", "", "  "});
  // One fact, then two skills: the git pattern and the single proposal left after trimming, since
  // the other two answers are empty or blank. That makes three entries.
  EXPECT_EQ(run_adaptation(*bundle(), {"adapter-model", proposer}, std::nullopt), (AdaptationOutcome{1, 2, 3}));
  // The hint is shown to the model although it never becomes a candidate by itself. The Observed
  // pattern is left out of the question.
  EXPECT_EQ(proposer->asked(), std::vector<std::string>{
                                   "- preference: prefers tabs\n- pattern: Auto-call: git\n- pattern: Hint: short\n"});
  const CandidateLedger written = ledger();
  // The model's proposal is stored after the fact and the pattern, so it is the last entry.
  const LedgerEntry& proposed = written.entries.back();
  EXPECT_EQ(proposed.summary, "model-proposed skill: add tests after scaffolding");
  EXPECT_EQ(proposed.workload_key, hash_workload_key("model:add tests after scaffolding"));
  EXPECT_EQ(proposed.status, "proposed");
  // The run was given no time, so the entry carries none.
  EXPECT_EQ(proposed.created_at, std::nullopt);
}

TEST_F(Adaptation, NothingLearnedMeansTheModelIsNotAsked) {
  // An Observed pattern does not count as learned. With no facts either, the run ends before the
  // model call and no ledger is written, even though the proposer has an answer ready.
  memory_->set_patterns({behavior_pattern("pat_1", "global", "k", PatternStage::Observed, tool_action("git"))});
  auto proposer = std::make_shared<ScriptedProposer>(std::vector<std::string>{"anything"});
  EXPECT_EQ(run_adaptation(*bundle(), {std::nullopt, proposer}, std::nullopt), AdaptationOutcome{});
  EXPECT_TRUE(proposer->asked().empty());
  EXPECT_FALSE(fs::exists(ledger_path()));
}

TEST_F(Adaptation, AHandEditedProposedFactIsPromoted) {
  // The key is the hash of the original fact while the summary has been changed, so the run can
  // match this entry only by its key. Matching by summary would add a second entry.
  LedgerEntry edited{.kind = "behavior",
                     .summary = "prefers tabs (edited)",
                     .workload_key = hash_workload_key("prefers tabs"),
                     .provenance = {},
                     .stage = "S1",
                     .status = "proposed",
                     .created_at = std::nullopt};
  ASSERT_TRUE(save_candidate_ledger(CandidateLedger{{edited}}, key_));
  memory_->set_established({"prefers tabs"});
  // A promotion counts as one in the first number, and the total stays at one because nothing was
  // appended.
  EXPECT_EQ(run_adaptation(*bundle(), {}, std::nullopt), (AdaptationOutcome{1, 0, 1}));
  // Only the status may differ afterwards: the edited summary, the S1 stage and the empty
  // provenance must survive the run.
  edited.status = "applied";
  EXPECT_EQ(ledger(), CandidateLedger{{edited}});
}

TEST_F(Adaptation, AFailedSaveIsLoggedAndTheRunStillAnswers) {
  // A regular file occupies the folder's name, so creating the folder fails and the save fails
  // with it.
  corvane::testing::write_text(ledger_path().parent_path(), "a file where the folder goes");
  memory_->set_established({"prefers tabs"});
  ScopedLogCapture logs;
  // The counts describe the ledger in memory, so they are the same as for a run whose save
  // succeeded.
  EXPECT_EQ(run_adaptation(*bundle(), {}, std::nullopt), (AdaptationOutcome{1, 0, 1}));
  auto entries = logs.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::Warn);
  EXPECT_EQ(entries[0].target, "corvane_engine::adaptation");
  // Only the start of the message is compared; what follows the prefix is left open.
  EXPECT_TRUE(entries[0].message.starts_with("[adaptation] save ledger cfg@7: IO error: create "))
      << entries[0].message;
}

// Two runs over one configuration state at once (the sweep and a thread pass): the second
// starts while the first waits on its model, and neither loses the other's candidates.
TEST_F(Adaptation, ConcurrentRunsOverOneStateKeepBothCandidates) {
  memory_->set_established({"from the sweep"});
  auto other = std::make_shared<FakeLearningMemory>();
  other->set_established({"from the thread"});
  // Opened from inside the first run's model call, so the second run cannot start before the first
  // has got that far. The count is one, so the callback must run only once: counting a latch below
  // zero is undefined.
  std::latch asked(1);
  auto proposer = std::make_shared<ScriptedProposer>(std::vector<std::string>{"a skill"});
  proposer->on_call = [&] {
    asked.count_down();
    // The pause holds the first run in its model call while the second one works. A run that
    // loaded the ledger before the call and saved that old copy afterwards would erase the second
    // run's entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  std::thread sweep([&] { run_adaptation(*bundle(), {std::nullopt, proposer}, "2026-12-17T22:00:00+00:00"); });
  asked.wait();
  std::thread pass([&] { run_adaptation(*bundle(other), {}, std::nullopt); });
  // Both threads use locals by reference, so they are joined before anything is read or destroyed.
  sweep.join();
  pass.join();

  std::vector<std::string> summaries;
  for (const auto& e : ledger().entries) summaries.push_back(e.summary);
  // The order of the entries depends on which run saves first, so the summaries are sorted before
  // the comparison.
  std::sort(summaries.begin(), summaries.end());
  EXPECT_EQ(summaries,
            (std::vector<std::string>{"from the sweep", "from the thread", "model-proposed skill: a skill"}));
}

}  // namespace
}  // namespace corvane::skills
