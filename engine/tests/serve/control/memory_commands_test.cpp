/*
 * Checks run_memory_command against a fake memory handed out by a real bundle registry, so a
 * command word travels through the registry to the stores and comes back as JSON. Replies are
 * compared whole (text, data and ok flag), which pins key order and spacing too. The fake logs its
 * writes, and that log shows which stores a command touched and in what order. A memory that
 * cannot be reached gives an ok reply with enabled false, not an error.
 */
#include "serve/control/memory_commands.h"

#include <gtest/gtest.h>

#include <memory>

#include "published_config/state/bundle.h"
#include "support/fake_learning_memory.h"
#include "support/python_json.h"

namespace corvane::serve::control {
namespace {

using link::ControlOutcome;
using memory::PatternAction;
using memory::PatternStage;
using published_config::state::config_state_key;
using published_config::state::ConfigStateRegistry;

constexpr const char* kNotAvailable = R"({"enabled":false,"patterns":[],"preferences":[]})";
constexpr const char* kForgotten = R"({"action":"forget","config":"cfg@1","ok":true})";

class ControlPlaneMemory : public ::testing::Test {
 protected:
  // The factory returns the same fake that the test holds, so whatever the command does through
  // the registry can be read back from memory_. memory_ must stay declared before registry_, whose
  // initialiser copies it.
  ControlPlaneMemory()
      : memory_(std::make_shared<testing::FakeLearningMemory>()),
        registry_([memory = memory_]() -> std::shared_ptr<published_config::state::MemoryOrchestrator> { return memory; }) {}

  void SetUp() override {
    auto active = testing::behavior_pattern("pat_1", "global", "k", PatternStage::Active,
                                            PatternAction{PatternAction::InvokeTool{"grep", {}}});
    active.accept_count = 2;
    active.reject_count = 1;
    // The proposed pattern is there to be left out: the expected summary lists the active one
    // alone.
    auto proposed = testing::behavior_pattern("pat_2", "global", "k2", PatternStage::Proposed,
                                              PatternAction{PatternAction::ApplySkill{"s"}});
    memory_->set_patterns({active, proposed});
    memory_->set_established({"prefers tabs", "uses ünïcode"});
  }

  MemoryCommandContext context(bool memory_on = true) { return {config_state_key("cfg", "1"), &registry_, memory_on}; }

  std::shared_ptr<testing::FakeLearningMemory> memory_;
  ConfigStateRegistry registry_;
};

TEST_F(ControlPlaneMemory, SummaryOrForgetByTheTrimmedWord) {
  const std::string summary =
      R"({"config":"cfg@1","enabled":true,"patterns":[{"accepted":2,"rejected":1,"summary":"Auto-call: grep"}],)"
      R"("preferences":["prefers tabs","uses ünïcode"]})";
  EXPECT_EQ(testing::python_sorted_compact_json(summary).value_or(""), summary);
  struct Case {
    const char* arg;
    bool forgets;
  };
  // The word is trimmed but matched whole and by case: " forget\n" forgets, while "Forget" and
  // "forget everything" fall back to the summary.
  const Case cases[] = {{"", false},         {"Forget", false},     {"forget everything", false}, {"summary", false},
                        {" forget\n", true}, {"forget all", true},  {"clear", true}};
  for (const auto& c : cases) {
    // A row that forgets empties the fake, so the patterns and preferences are put back before
    // each row.
    SetUp();
    EXPECT_EQ(run_memory_command(context(), c.arg), (ControlOutcome{"", c.forgets ? kForgotten : summary, true})) << c.arg;
  }
}

TEST_F(ControlPlaneMemory, ForgetEmptiesEachStoreThenSavesIt) {
  EXPECT_EQ(run_memory_command(context(), "forget"), (ControlOutcome{"", kForgotten, true}));
  EXPECT_EQ(memory_->writes(),
            (std::vector<std::string>{"clear_semantic_facts", "clear_prompt_variants", "clear_behavior_patterns",
                                      "save_behavior_patterns", "clear_playbooks", "save_playbooks",
                                      "save_semantic_facts", "save_prompt_variants"}));
  EXPECT_EQ(run_memory_command(context(), ""),
            (ControlOutcome{"", R"({"config":"cfg@1","enabled":true,"patterns":[],"preferences":[]})", true}));
}

TEST_F(ControlPlaneMemory, UnavailableMemoryIsNeitherReadNorWritten) {
  const MemoryCommandContext unavailable[] = {
      context(false),
      {std::nullopt, &registry_, true},
      {config_state_key("cfg", "1"), nullptr, true},
  };
  for (const auto& c : unavailable) {
    for (const char* arg : {"", "forget"}) EXPECT_EQ(run_memory_command(c, arg), (ControlOutcome{"", kNotAvailable, true}));
  }
  EXPECT_TRUE(memory_->writes().empty());
  // Zero resident bundles shows that the refusal comes before the registry opens anything.
  EXPECT_EQ(registry_.resident_count(), 0u);

  // A bundle opened without memory has none to show.
  ConfigStateRegistry without_memory{published_config::state::MemoryOrchestratorFactory{}};
  EXPECT_EQ(run_memory_command({config_state_key("cfg", "1"), &without_memory, true}, "forget"),
            (ControlOutcome{"", kNotAvailable, true}));
}

}  // namespace
}  // namespace corvane::serve::control
