/*
 * Runs adapt_from_thread over real thread files in a temporary directory and a fake memory behind
 * a real bundle registry. User prompts go from the thread log to the memory as episodes,
 * established preferences go to the candidate ledger on disk, and the memory is then saved. The
 * result has three forms: true for a pass that ran, false when nothing can learn, and an error
 * when the thread cannot be read. The delete-learn operation depends on that difference, because
 * it keeps the thread on an error.
 */
#include "serve/control/thread_learning.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "serve/control/thread_ops.h"
#include "skills/candidate_ledger.h"
#include "support/fake_learning_memory.h"
#include "support/temp_dir.h"

namespace corvane::serve::control {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FakeLearningMemory;
using published_config::state::ConfigStateKey;
using published_config::state::ConfigStateRegistry;

class ThreadLearning : public ::testing::Test {
 protected:
  // Opened anew on each call, from the directory that threads_dir_ sets.
  threads::ThreadStore store() const { return threads::open_default_thread_store().value(); }

  std::string thread_with(const std::vector<std::pair<std::string, std::string>>& messages) {
    auto meta = threads::create_thread(store(), std::string(), "chat").value();
    for (const auto& [role, content] : messages) {
      threads::ChatMessage message;
      message.role = role;
      message.content = content;
      EXPECT_TRUE(threads::append_thread_message(store(), meta.id, message));
    }
    return meta.id;
  }

  ThreadLearningContext context() const { return {.served = key_, .bundles = registry_, .memory_on = true}; }

  std::vector<std::string> mined_tasks() const {
    std::vector<std::string> tasks;
    for (const auto& episode : memory_->observed()) tasks.push_back(episode.task);
    return tasks;
  }

  // temp_ must come first, since the two variables below build their values from its path. Members
  // are destroyed in reverse order, so the directory also outlives both.
  corvane::testing::TempDir temp_;
  ScopedEnv threads_dir_{"CORVANE_THREADS_DIR", (temp_.path() / "threads").string()};
  ScopedEnv state_dir_{"CORVANE_CONFIG_STATE_DIR", (temp_.path() / "state").string()};
  const ConfigStateKey key_{"cfg", "3"};
  std::shared_ptr<FakeLearningMemory> memory_ = std::make_shared<FakeLearningMemory>();
  std::shared_ptr<ConfigStateRegistry> registry_ =
      std::make_shared<ConfigStateRegistry>([memory = memory_] { return memory; });
};

TEST_F(ThreadLearning, SkipsWithoutReadingWhenNothingCanLearn) {
  const struct {
    const char* name;
    ThreadLearningContext context;
  } cases[] = {
      {"no configuration served", {.served = std::nullopt, .bundles = registry_, .memory_on = true}},
      {"no bundle registry", {.served = key_, .bundles = nullptr, .memory_on = true}},
      {"memory off", {.served = key_, .bundles = registry_, .memory_on = false}},
  };
  for (const auto& c : cases) {
    // The thread does not exist: reading it would fail.
    EXPECT_EQ(adapt_from_thread(c.context, store(), "no-such-thread"), false) << c.name;
  }
  EXPECT_EQ(registry_->resident_count(), 0u);
  // Here the bundle opens but its factory yields no memory. The thread exists this time, so the
  // false comes from the missing memory alone.
  auto plain = std::make_shared<ConfigStateRegistry>([] { return nullptr; });
  EXPECT_EQ(adapt_from_thread({.served = key_, .bundles = plain, .memory_on = true}, store(), thread_with({})), false);
}

TEST_F(ThreadLearning, AnUnreadableThreadIsTheOneError) {
  const std::string id = thread_with({{"user", "hello"}});
  const fs::path log = threads::thread_chat_log_path(store(), id).value();
  // A directory in place of the log file makes the read fail while the path still exists, so the
  // thread is unreadable and not merely absent.
  fs::remove(log);
  fs::create_directory(log);
  auto learned = adapt_from_thread(context(), store(), id);
  ASSERT_FALSE(learned);
  EXPECT_TRUE(learned.error().starts_with("load thread: ")) << learned.error();
  EXPECT_TRUE(memory_->observed().empty());
}

TEST_F(ThreadLearning, MinesTheLastTwentyUserPromptsAndRecordsCandidates) {
  std::vector<std::pair<std::string, std::string>> messages;
  for (int i = 1; i <= 25; ++i) {
    messages.emplace_back("user", fmt::format(" prompt {} ", i));
    messages.emplace_back("assistant", fmt::format("answer {}", i));
    // The blank prompt must not use up a place among the twenty. With 25 real prompts the window
    // starts at prompt 6; if the blank counted, it would start at prompt 7.
    if (i == 20) messages.emplace_back("user", "   ");
  }
  // Roles are matched by case. Were "User" accepted, this last message would push prompt 6 out of
  // the window.
  messages.emplace_back("User", "not a user role");
  const std::string id = thread_with(messages);
  memory_->set_established({"prefers tabs"});

  EXPECT_EQ(adapt_from_thread(context(), store(), id), true);
  std::vector<std::string> expected;
  // The padding spaces stay in the expected text: blank prompts are skipped, but the others reach
  // the memory untrimmed.
  for (int i = 6; i <= 25; ++i) expected.push_back(fmt::format(" prompt {} ", i));
  EXPECT_EQ(mined_tasks(), expected);
  for (const auto& episode : memory_->observed()) {
    EXPECT_EQ(episode.source, id);
    EXPECT_TRUE(episode.outcome.is_success());
  }
  const auto ledger = skills::load_candidate_ledger(key_);
  // The one candidate comes from the established preference, not from the twenty prompts.
  ASSERT_EQ(ledger.entries.size(), 1u);
  EXPECT_EQ(ledger.entries[0].summary, "prefers tabs");
  EXPECT_EQ(ledger.entries[0].created_at, std::nullopt);
  EXPECT_EQ(memory_->writes(), (std::vector<std::string>{"save_behavior_patterns", "save_playbooks",
                                                         "save_semantic_facts", "save_prompt_variants"}));
}

TEST_F(ThreadLearning, AThreadWithoutPromptsStillRunsThePass) {
  memory_->set_established({"prefers tabs"});
  // With no user prompt there is no episode to observe, yet the preference already established
  // still reaches the ledger.
  EXPECT_EQ(adapt_from_thread(context(), store(), thread_with({{"assistant", "hi"}})), true);
  EXPECT_TRUE(memory_->observed().empty());
  EXPECT_EQ(skills::load_candidate_ledger(key_).entries.size(), 1u);
}

TEST_F(ThreadLearning, ALedgerThatCannotBeSavedStillCountsAsLearned) {
  // The ledger lives in a directory called "adaptation"; a plain file of that name makes its save
  // fail without hindering the memory's own saves.
  corvane::testing::write_text(published_config::state::config_state_dir("cfg", "3") / "adaptation", "a file");
  memory_->set_established({"prefers tabs"});
  ScopedLogCapture logs;
  EXPECT_EQ(adapt_from_thread(context(), store(), thread_with({{"user", "hello"}})), true);
  std::vector<std::string> warnings;
  for (const auto& entry : logs.entries()) {
    // Filtering by target keeps log lines of other components out of the count.
    if (entry.target == "corvane_engine::adaptation") warnings.push_back(entry.message);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("[adaptation] save ledger cfg@3: ")) << warnings[0];
  EXPECT_EQ(memory_->observed().size(), 1u);
  EXPECT_EQ(memory_->writes().size(), 4u);  // the memory is saved all the same
}

TEST_F(ThreadLearning, DeleteLearnDeletesOnlyAfterLearning) {
  memory_->set_established({"prefers tabs"});
  const std::string id = thread_with({{"user", "set up the project"}});
  EXPECT_EQ(run_thread_op("delete-learn", id, "", context()),
            (link::ControlOutcome{"", R"({"deleted":true,"learned":true,"ok":true})", true}));
  EXPECT_FALSE(fs::exists(temp_.path() / "threads" / id));
  EXPECT_TRUE(fs::exists(published_config::state::config_state_dir("cfg", "3") / "adaptation" / "candidates.json"));

  const std::string kept = thread_with({{"user", "hello"}});
  const fs::path log = threads::thread_chat_log_path(store(), kept).value();
  // The same directory-for-file swap makes learning fail, and the thread must then survive the
  // delete.
  fs::remove(log);
  fs::create_directory(log);
  auto refused = run_thread_op("delete-learn", kept, "", context());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.data, std::nullopt);
  EXPECT_TRUE(refused.text.starts_with("thread not deleted — learning failed: load thread: ")) << refused.text;
  EXPECT_TRUE(fs::exists(temp_.path() / "threads" / kept));
}

}  // namespace
}  // namespace corvane::serve::control
