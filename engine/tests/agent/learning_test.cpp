/*
 * Checks what a finished run teaches the engine. Each run goes through learn_from_run, which
 * records the skills used, hands an episode to the learning memory and turns patterns mined from
 * it into skills, announcing new ones as notices. The fakes log those calls, so tests can assert
 * both the results and their order. Whether skills may be learned depends on flags fixed once per
 * process or, before that, on an environment variable, so some tests check for the flags first and
 * stop early.
 */
#include "agent/learning/learning.h"

#include <gtest/gtest.h>

#include "agent/learning/project_ids.h"
#include "agent/tool_context.h"
#include "core/seams.h"
#include "published_config/engine_feature_flags.h"
#include "skills/auto_skill.h"
#include "skills/file_skill_registry.h"
#include "skills/learning_gate.h"
#include "support/fake_learning_memory.h"
#include "support/fake_skill_registry.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using memory::PatternAction;
using memory::PatternStage;
using corvane::testing::behavior_pattern;

// The fixture and the context share ownership of the fakes. A test can therefore clear or replace
// a pointer in the context and still inspect the fake afterwards.
class Learning : public ::testing::Test {
 protected:
  Learning() {
    context.workspace = dir.path();
    context.memory = memory;
    context.skills = skills;
    context.events = events;
  }

  // Returns the single episode observed so far. EXPECT does not leave the function, so the empty
  // case needs its own return value; calling back() on an empty list would be undefined.
  memory::MemoryEpisode episode() {
    auto observed = memory->observed();
    EXPECT_EQ(observed.size(), 1u);
    return observed.empty() ? memory::MemoryEpisode{} : observed.back();
  }

  corvane::testing::TempDir dir;
  std::shared_ptr<corvane::testing::FakeLearningMemory> memory = std::make_shared<corvane::testing::FakeLearningMemory>();
  std::shared_ptr<corvane::testing::FakeSkillRegistry> skills = std::make_shared<corvane::testing::FakeSkillRegistry>();
  std::shared_ptr<corvane::testing::RecordingEventSink> events = std::make_shared<corvane::testing::RecordingEventSink>();
  AgentToolContext context;
};

TEST_F(Learning, ATopLevelInstructionBecomesAnActionInTheProjectScope) {
  // The episode keeps the task as typed, spaces included, while the instruction drawn from it is
  // trimmed. It is added after the run's own actions, so it sits at index 1 behind the lint call.
  learning::learn_from_run("  Always use tabs  ", {{PatternAction::InvokeTool{"lint", json::Value::object()}}}, 1, 0,
                           {}, context);
  memory::MemoryEpisode e = episode();
  EXPECT_EQ(e.source, "cli");
  EXPECT_EQ(e.task, "  Always use tabs  ");
  ASSERT_EQ(e.actions.size(), 2u);
  EXPECT_EQ(e.actions[1], (PatternAction{PatternAction::AppendInstruction{"Always use tabs"}}));
  EXPECT_EQ(e.scope, learning::project_id_for_path(dir.path().string()));
  EXPECT_TRUE(e.outcome.is_success());
}

TEST_F(Learning, ANestedRunAddsNoInstructionAndUsesTheAgentScope) {
  // Depth 1 changes two things at once: the same sentence is no longer taken as a standing
  // instruction, and the scope is derived from the path by the agent function instead of the
  // project one.
  context.depth = 1;
  learning::learn_from_run("Always use tabs", {}, 0, 0, {}, context);
  memory::MemoryEpisode e = episode();
  EXPECT_TRUE(e.actions.empty());
  EXPECT_EQ(e.scope, learning::agent_id_for_path(dir.path().string()));
  EXPECT_TRUE(e.outcome.is_success());  // nothing written and nothing failed
}

TEST_F(Learning, AFailureRecordsTheRecalledIdsAsRejected) {
  context.add_recalled_pattern_ids(std::vector<std::string>{"pat_a", "pat_b"});
  // The two numbers are what was created and what failed. A run is a failure when nothing was
  // created and something failed, as with 0 and 2 here.
  learning::learn_from_run("build it", {}, 0, 2, {}, context);
  memory::MemoryEpisode e = episode();
  EXPECT_EQ(e.outcome, (memory::EpisodeOutcome{memory::EpisodeOutcome::Failure{"2 action(s) failed; nothing was created"}}));
  EXPECT_EQ(e.rejected_pattern_ids, (std::vector<std::string>{"pat_a", "pat_b"}));
  EXPECT_TRUE(e.accepted_pattern_ids.empty());
  // The recalled ids are taken out of the context once recorded, so a later run on the same
  // context is not credited or blamed for them.
  EXPECT_TRUE(context.recalled_pattern_ids().empty());
}

TEST_F(Learning, ASuccessRecordsTheRecalledIdsAsAccepted) {
  context.add_recalled_pattern_ids(std::vector<std::string>{"pat_a"});
  // Three failed actions do not outweigh one created file: the run is a success and its recalled
  // pattern counts as accepted.
  learning::learn_from_run("build it", {}, 1, 3, {}, context);
  EXPECT_EQ(episode().accepted_pattern_ids, (std::vector<std::string>{"pat_a"}));
}

TEST_F(Learning, ANewSkillIsAnnouncedAfterTheSaveAndAnUpdateIsSilent) {
  // Only the first pattern should end up as a skill. The second is still at the proposed stage,
  // the third has a hint too short to be worth a skill, and the fourth is refused by the registry.
  memory->set_mined({
      behavior_pattern("p_new", "s", "k", PatternStage::Active, {PatternAction::InvokeTool{"lint", {}}}),
      behavior_pattern("p_proposed", "s", "k", PatternStage::Proposed, {PatternAction::InvokeTool{"x", {}}}),
      behavior_pattern("p_short", "s", "k", PatternStage::Active, {PatternAction::HintAgent{"too few words"}}),
      behavior_pattern("p_refused", "s", "k", PatternStage::Active, {PatternAction::InvokeTool{"y", {}}}),
  });
  skills->refuse("p_refused", "contested");
  learning::learn_from_run("lint the code", {}, 1, 0, {}, context);
  // The save comes once, after the upsert, and the refusal of the last pattern neither prevents it
  // nor produces a notice.
  EXPECT_EQ(skills->calls(),
            (std::vector<std::string>{"record", "get auto-p_new", "upsert auto-p_new", "save"}));
  auto notices = events->of<RunEvent::Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (RunEvent::Notice{"skill", "learned a new skill: auto-p_new"}));

  auto before = skills->stored("auto-p_new");
  ASSERT_TRUE(before.has_value());
  // The second run mines the same pattern and finds its skill already stored. It raises the patch
  // version by one and adds no notice, so the total stays at one.
  learning::learn_from_run("lint the code", {}, 1, 0, {}, context);
  EXPECT_EQ(events->of<RunEvent::Notice>().size(), 1u);
  EXPECT_EQ(skills->stored("auto-p_new")->definition.version.patch, before->definition.version.patch + 1);
}

TEST_F(Learning, SkillLearningGateTable) {
  using Flags = published_config::EngineFeatureFlags;
  // Builds flags with just the two fields the gate reads; either headless or a switched-off
  // self_improving_skills is enough to close it.
  auto flags = [](bool headless, bool self_improving) {
    Flags f;
    f.headless = headless;
    f.self_improving_skills = self_improving;
    return std::optional<Flags>(f);
  };
  struct Case {
    std::optional<std::string> value;
    std::optional<Flags> flags;
    bool enabled;
  };
  // Without flags, exactly 1 or true closes the gate, while TRUE, 0 and a 1 with a leading space
  // leave it open. With flags present the variable is ignored, which is why the row with 1 and
  // open flags expects true.
  const std::vector<Case> cases = {
      // Before boot fixes the flags, the environment decides.
      {std::nullopt, std::nullopt, true}, {"1", std::nullopt, false}, {"true", std::nullopt, false},
      {"TRUE", std::nullopt, true},       {"0", std::nullopt, true},  {" 1", std::nullopt, true},
      // After, the flags do (they already folded the environment in).
      {std::nullopt, flags(false, true), true}, {"1", flags(false, true), true},
      {std::nullopt, flags(false, false), false}, {std::nullopt, flags(true, true), false},
      {std::nullopt, flags(true, false), false},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CORVANE_NO_EMBEDDED", c.value);
    EXPECT_EQ(corvane::skills::skill_learning_allowed(c.flags), c.enabled) << c.value.value_or("(unset)");
  }
  // The flags are global to the process. If another test has already fixed them, setting the
  // variable below would change nothing.
  if (published_config::engine_feature_flags()) return;  // the rest needs the environment to decide
  ScopedEnv off("CORVANE_NO_EMBEDDED", "true");
  memory->set_mined({behavior_pattern("p", "s", "k", PatternStage::Active, {PatternAction::InvokeTool{"t", {}}})});
  learning::learn_from_run("task", {}, 1, 0, {}, context);
  // The mined pattern would qualify as a skill, so the lone record call shows that the gate stops
  // the learning but not the count of skills used.
  EXPECT_EQ(skills->calls(), (std::vector<std::string>{"record"}));
}

TEST_F(Learning, ALearnedSkillIsSavedAndSurvivesARestart) {
  if (published_config::engine_feature_flags()) GTEST_SKIP() << "the flags were fixed earlier in this process";
  // Clears the variable for this test, so a value inherited from the shell cannot close the gate.
  ScopedEnv on("CORVANE_NO_EMBEDDED", std::nullopt);
  corvane::testing::TempDir registry_dir;
  auto registry = std::make_shared<corvane::skills::FileSkillRegistry>(registry_dir.path());
  // The fake keeps its skills in memory, so the file-backed registry takes its place here: the
  // point is what can be read back from disk.
  context.skills = registry;
  memory::BehaviorPattern pattern = behavior_pattern("pat_lint", "s", "lint code", PatternStage::Active,
                                                     {PatternAction::InvokeTool{"lint", json::Value::object()}}, 4, 4);
  pattern.accept_count = 1;
  memory->set_mined({pattern});
  learning::learn_from_run("lint the code", {}, 1, 0, {}, context);

  const std::string id = corvane::skills::auto_skill_id(pattern);
  auto notices = events->of<RunEvent::Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (RunEvent::Notice{"skill", "learned a new skill: " + id}));
  EXPECT_TRUE(std::filesystem::exists(registry_dir.path() / (id + ".md")));
  // A second registry over the same directory stands in for the restart. It shares no memory with
  // the first, so whatever it finds was saved to the files.
  corvane::skills::FileSkillRegistry restarted(registry_dir.path());
  ASSERT_TRUE(restarted.get_skill(id).has_value());
  EXPECT_EQ(restarted.get_skill(id)->definition.name, "Auto tool: lint");
}

// The skills a run used are counted wherever a registry is present; the episode and the
// learned skills need the learning memory.
TEST_F(Learning, WithoutTheLearningMemoryOnlyTheSkillsUsedAreRecorded) {
  // This clears the context's pointer alone; the fixture still holds the fake, which is how the
  // test can tell that nothing was observed.
  context.memory = nullptr;
  // A pattern that would become a skill is ready, so the missing upsert is due to the absent
  // memory and not to a lack of candidates.
  memory->set_mined({behavior_pattern("p", "s", "k", PatternStage::Active, {PatternAction::InvokeTool{"t", {}}})});
  learning::learn_from_run("Always use tabs", {}, 1, 0, {{"used"}, true, 0}, context);
  EXPECT_TRUE(memory->observed().empty());
  EXPECT_EQ(skills->calls(), (std::vector<std::string>{"record"}));
  EXPECT_TRUE(events->of<RunEvent::Notice>().empty());
  // With neither memory nor registry the call must simply return, without using either null
  // pointer.
  context.skills = nullptr;
  learning::learn_from_run("Always use tabs", {}, 1, 0, {{"used"}, true, 0}, context);
  EXPECT_TRUE(memory->observed().empty());
}

}  // namespace
}  // namespace corvane::agent
