// Pattern mining: the keys patterns are matched by, the stage rule, and what one finished
// episode does to the counts, the patterns and the facts.
#include <chrono>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/seams.h"
#include "memory/learning_memory.h"
#include "memory/pattern_mining.h"
#include "support/temp_dir.h"

namespace corvane::memory {
namespace {

using namespace std::chrono_literals;

const WallTime kClock = WallTime(std::chrono::seconds(1738314300));

// Mining reads the wall clock; these tests read a fixed one.
class FixedClock {
 public:
  // wall_now gives kClock on each call, so time stands still within a test and stamps can be
  // compared for equality. A test declares its FixedClock as a named local ahead of the code that
  // mines, to keep `seams_` alive that long.
  FixedClock() : seams_({.wall_now = [] { return std::chrono::system_clock::time_point(kClock.time_since_epoch()); }}) {}

 private:
  ScopedSeams seams_;
};

PatternAction instruction(std::string text) { return {PatternAction::AppendInstruction{std::move(text)}}; }
PatternAction tool(std::string name, json::Value args) { return {PatternAction::InvokeTool{std::move(name), std::move(args)}}; }

// Leaves the scope at its default, which mining reports as "global"; a test that wants another
// scope sets it afterwards.
MemoryEpisode episode(std::string task, std::vector<PatternAction> actions, bool success = true) {
  MemoryEpisode e;
  e.source = "cli";
  e.task = std::move(task);
  e.actions = std::move(actions);
  if (success) {
    e.outcome.state = EpisodeOutcome::Success{};
  } else {
    e.outcome.state = EpisodeOutcome::Failure{"1 action(s) failed; nothing was created"};
  }
  return e;
}

TEST(PatternKeys, ActionKeysAndPatternIds) {
  struct Case {
    PatternAction action;
    std::string key;
  };
  // Free text is lowercased, loses punctuation and small words such as "please" and "the", and has
  // its words sorted, so word order does not split a pattern. Tool arguments become JSON with
  // sorted members, "args" before "cmd" though given the other way round. A skill id is kept
  // exactly, capitals included.
  const std::vector<Case> cases = {
      {instruction("Please run the TESTS first"), "append::first run tests"},
      {tool("shell", json::Value{{"cmd", "make"}, {"args", json::Value::array({1, 2})}}),
       "tool::shell::{\"args\":[1,2],\"cmd\":\"make\"}"},
      {{PatternAction::ApplySkill{"skill.Format-Code"}}, "skill::skill.Format-Code"},
      {{PatternAction::HintAgent{"Check the logs, then retry"}}, "hint::check logs retry then"},
  };
  const PatternTrigger trigger{"failing fix parser tests", "fix failing parser tests", "proj_1"};
  for (const auto& c : cases) {
    EXPECT_EQ(pattern_action_key(c.action), c.key);
    const std::string id = behavior_pattern_id(trigger, c.action);
    // The id hashes scope, trigger key and action key but not the example, so differently worded
    // requests can share a pattern. Sixteen digest bytes make 32 hex digits, and "pat_" brings
    // that to 36 characters.
    EXPECT_EQ(id, "pat_" + to_hex(sha256("proj_1::failing fix parser tests::" + c.key).substr(0, 16)));
    EXPECT_EQ(id.size(), 36u);
  }
}

TEST(RecomputePatternStage, CountersDecideTheStage) {
  struct Case {
    std::uint32_t accepts, rejects, triggers, together;
    PatternStage stage;
  };
  // Acceptance is accepts / (accepts + rejects): 1 and 4 give 0.2 and suppress, 1 and 3 give
  // exactly 0.25 and do not. Sightings are weighed as together / triggers, yet a single one stays
  // Observed even at 1.0, and so does a pattern with no triggers to divide by. The two full
  // counters sum to 8589934590, past 32 bits, and must still count as 0.5.
  const std::vector<Case> cases = {
      {0, 2, 9, 9, PatternStage::Suppressed},  // no acceptance against two rejections
      {1, 3, 9, 9, PatternStage::Active},      // 0.25 is not below 0.25
      {1, 4, 9, 9, PatternStage::Suppressed},
      {0, 1, 9, 9, PatternStage::Proposed},    // one rejection never suppresses
      {0, 0, 1, 1, PatternStage::Observed},
      {0, 0, 2, 2, PatternStage::Proposed},
      {0, 0, 3, 3, PatternStage::Proposed},    // active needs an acceptance
      {1, 0, 3, 3, PatternStage::Active},
      {1, 0, 4, 3, PatternStage::Active},      // 0.75
      {1, 0, 4, 2, PatternStage::Observed},    // 0.5 is below 0.55
      {1, 0, 9, 5, PatternStage::Proposed},    // 0.555…
      {1, 0, 0, 0, PatternStage::Observed},
      {4294967295u, 4294967295u, 9, 9, PatternStage::Active},  // saturated counters do not wrap
  };
  FixedClock clock;
  for (const auto& c : cases) {
    BehaviorPattern pattern;
    pattern.accept_count = c.accepts;
    pattern.reject_count = c.rejects;
    pattern.trigger_count = c.triggers;
    pattern.cooccurrence_count = c.together;
    pattern.updated_at = kClock - 1h;
    recompute_pattern_stage(pattern);
    EXPECT_EQ(pattern.stage, c.stage) << c.accepts << "/" << c.rejects << " " << c.together << "/" << c.triggers;
    // The pattern starts an hour behind the clock, so a new stamp shows. Suppression leaves the
    // old time, while the other stages in the table stamp the current one.
    EXPECT_EQ(pattern.updated_at, c.stage == PatternStage::Suppressed ? kClock - 1h : kClock);
  }
}

TEST(ObserveTurnPatterns, StagesWalkWithSightingsThenAnAcceptance) {
  FixedClock clock;
  LearningMemory memory;
  const MemoryEpisode seen = episode("Please fix the failing tests in the parser!", {instruction("run the linter first")});
  struct Step {
    std::uint32_t count;
    PatternStage stage;
  };
  std::string id;
  // The ratio is 1.0 at each step: the second sighting lifts the stage, and the third cannot lift
  // it further without an acceptance.
  for (const Step& step : std::vector<Step>{{1, PatternStage::Observed}, {2, PatternStage::Proposed},
                                            {3, PatternStage::Proposed}}) {
    const std::vector<BehaviorPattern> touched = memory.observe_turn_patterns(seen);
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_EQ(touched[0].trigger_count, step.count);
    EXPECT_EQ(touched[0].cooccurrence_count, step.count);
    EXPECT_EQ(touched[0].stage, step.stage) << step.count;
    EXPECT_EQ(touched[0].trigger.key, "failing fix parser tests");
    EXPECT_EQ(touched[0].trigger.scope, "global");
    EXPECT_EQ(touched[0].trigger.example, seen.task);
    id = touched[0].id;
  }
  MemoryEpisode accepted = episode("something else entirely", {});
  // The second id belongs to no pattern here. It has to be passed over without creating one, as
  // the list size below shows.
  accepted.accepted_pattern_ids = {id, "pat_00000000000000000000000000000000"};
  // Empty although a stored pattern changes: the returned copies follow the episode's actions, and
  // this one has none.
  EXPECT_TRUE(memory.observe_turn_patterns(accepted).empty());
  const std::vector<BehaviorPattern> listed = memory.list_behavior_patterns();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].stage, PatternStage::Active);
  EXPECT_EQ(listed[0].accept_count, 1u);
  EXPECT_EQ(listed[0].last_applied, kClock);
}

TEST(ObserveTurnPatterns, TriggerSeenMoreOftenThanItsActionFallsBack) {
  FixedClock clock;
  LearningMemory memory;
  memory.observe_turn_patterns(episode("deploy the service", {tool("deploy", json::Value::object())}));
  memory.observe_turn_patterns(episode("deploy the service", {tool("deploy", json::Value::object())}));
  EXPECT_EQ(memory.list_behavior_patterns()[0].stage, PatternStage::Proposed);
  // An episode without actions is still a sighting of the trigger, the third here, since "Deploy
  // service" and "deploy the service" reduce to one key. Both patterns are later measured against
  // that shared count.
  memory.observe_turn_patterns(episode("Deploy service", {}));
  const auto touched = memory.observe_turn_patterns(episode("deploy service", {instruction("check the dashboards")}));
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0].trigger_count, 4u);
  // A pattern's counts move only when its action comes again: then against every sighting since.
  const auto again = memory.observe_turn_patterns(episode("deploy service", {tool("deploy", json::Value::object())}));
  // Three of five sightings had this action, and 0.6 is still above 0.55. The dashboards action
  // then reaches 2 of 6, about 0.33, and falls below it.
  EXPECT_EQ(again[0].trigger_count, 5u);
  EXPECT_EQ(again[0].cooccurrence_count, 3u);
  EXPECT_EQ(again[0].stage, PatternStage::Proposed);  // 0.6
  const auto more = memory.observe_turn_patterns(episode("deploy service", {instruction("check the dashboards")}));
  EXPECT_EQ(more[0].trigger_count, 6u);
  EXPECT_EQ(more[0].cooccurrence_count, 2u);
  EXPECT_EQ(more[0].stage, PatternStage::Observed);  // 2 of 6
}

TEST(ObserveTurnPatterns, SameActionTwiceInOneEpisodeGivesTwoCopies) {
  FixedClock clock;
  LearningMemory memory;
  const auto touched = memory.observe_turn_patterns(
      episode("format the code", {tool("fmt", json::Value::object()), tool("fmt", json::Value::object())}));
  // The trigger counts once for the episode but the action once for each time it occurs, so
  // together can exceed triggers, here 2 against 1. Each copy shows the pattern as it stood after
  // its own action.
  ASSERT_EQ(touched.size(), 2u);
  EXPECT_EQ(touched[0].id, touched[1].id);
  EXPECT_EQ(touched[0].cooccurrence_count, 1u);
  EXPECT_EQ(touched[1].cooccurrence_count, 2u);
  EXPECT_EQ(touched[1].trigger_count, 1u);
  EXPECT_EQ(memory.list_behavior_patterns().size(), 1u);
}

TEST(ObserveTurnPatterns, AcceptanceOfAPatternJustAdvancedIsNotInTheReturnedCopy) {
  FixedClock clock;
  LearningMemory memory;
  MemoryEpisode e = episode("build the docs", {tool("docs", json::Value::object())});
  const std::string id = memory.observe_turn_patterns(e)[0].id;
  e.accepted_pattern_ids = {id};
  // Copies are taken as the actions are handled and acceptances are applied after that, so the
  // final state has to be read from the list.
  const auto touched = memory.observe_turn_patterns(e);
  EXPECT_EQ(touched[0].accept_count, 0u);
  EXPECT_EQ(memory.list_behavior_patterns()[0].accept_count, 1u);
}

TEST(ObserveTurnPatterns, OnlySuccessfulEpisodesRecordTheirStatements) {
  FixedClock clock;
  LearningMemory memory;
  MemoryEpisode failed =
      episode("write the parser", {instruction("Use tabs for indentation"), tool("build", json::Value::object())}, false);
  const std::string build_id = memory.observe_turn_patterns(failed)[1].id;
  failed.rejected_pattern_ids = {build_id};
  EXPECT_EQ(memory.observe_turn_patterns(failed).size(), 2u);
  EXPECT_TRUE(memory.sorted_semantic_facts().empty());
  // A failed episode still counts as a sighting, and its rejection still lands on the named
  // pattern; just the statements are held back.
  for (const auto& pattern : memory.list_behavior_patterns()) {
    EXPECT_EQ(pattern.trigger_count, 2u);
    EXPECT_EQ(pattern.reject_count, pattern.id == build_id ? 1u : 0u);
  }

  // Outer spaces are trimmed and case is ignored when comparing, so the first two are one
  // statement in its first spelling, with support 1 and not 2. "Be brief" is one word short of the
  // three needed.
  memory.observe_turn_patterns(episode("write the parser", {instruction("  Use tabs for indentation "),
                                                            instruction("use TABS for indentation"),
                                                            {PatternAction::HintAgent{"Be brief"}}}));
  const std::vector<SemanticFact> facts = memory.sorted_semantic_facts();
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].statement, "Use tabs for indentation");
  EXPECT_EQ(facts[0].support_count, 1u);
  EXPECT_EQ(facts[0].created_at, kClock);
}

TEST(PreferenceStatements, ThreeWordsOnceEachFromSuccessOnly) {
  const std::vector<PatternAction> actions = {
      instruction("Use tabs for indentation"), instruction("use TABS for indentation"),
      {PatternAction::HintAgent{"Be brief"}},  {PatternAction::HintAgent{"prefer small\u00a0focused commits"}},
      {PatternAction::ApplySkill{"a skill with many words"}}};
  // Statements keep the order of the actions and the non-breaking space as written, and a skill
  // yields none however many words it has.
  EXPECT_EQ(preference_statements(episode("t", actions)),
            (std::vector<std::string>{"Use tabs for indentation", "prefer small\u00a0focused commits"}));
  MemoryEpisode aborted = episode("t", actions);
  aborted.outcome.state = EpisodeOutcome::Aborted{};
  EXPECT_TRUE(preference_statements(aborted).empty());
}

TEST(ObserveTurnPatterns, CountsAtTheirLimitStayThere) {
  FixedClock clock;
  testing::TempDir dir;
  const MemoryEpisode e = episode("ship it now", {tool("ship", json::Value::object())});
  const PatternTrigger trigger = episode_trigger(e);
  // Built by hand, this has to equal the key that mining builds, or the stored limit would not be
  // found and the count would start afresh.
  const std::string co_key = trigger_count_key(trigger) + "::" + pattern_action_key(e.actions[0]);
  std::filesystem::create_directories(dir / "memory" / "memory_v2");
  {
    // The inner block closes the stream, and so flushes it, before the load below. The keys go
    // into the JSON unescaped, which works because the empty arguments print as {} and bring no
    // quotes.
    std::ofstream out(dir / "memory" / "memory_v2" / "patterns.json");
    out << R"({"version": 1, "triggerCounts": {")" << trigger_count_key(trigger)
        << R"(": 4294967295}, "cooccurrenceCounts": {")" << co_key << R"(": 4294967295}})";
  }
  LearningMemory memory;
  memory.attach_memory_dir(dir / "memory");
  memory.load_memory_stores();
  const auto touched = memory.observe_turn_patterns(e);
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0].trigger_count, 4294967295u);
  EXPECT_EQ(touched[0].cooccurrence_count, 4294967295u);
  EXPECT_EQ(touched[0].stage, PatternStage::Proposed);
}

TEST(EpisodeTrigger, LongRequestsAreCutWithAnEllipsis) {
  MemoryEpisode e = episode(std::string(300, 'x'), {});
  e.scope = "proj_9";
  const PatternTrigger trigger = episode_trigger(e);
  // The cut after 240 characters affects just the example: the key below keeps all 300, so long
  // requests that begin alike do not collide.
  EXPECT_EQ(trigger.example, std::string(240, 'x') + "\u2026");
  EXPECT_EQ(trigger.scope, "proj_9");
  EXPECT_EQ(trigger_count_key(trigger), "proj_9::" + std::string(300, 'x'));
  // Each word here is dropped, so the key is empty, and requests of this kind share one trigger
  // within their scope.
  EXPECT_EQ(trigger_count_key(episode_trigger(episode("Could you, please?", {}))), "global::");
}

}  // namespace
}  // namespace corvane::memory
