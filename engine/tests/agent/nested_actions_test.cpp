// Spawned sub-agents and delegations: admission, the nested runs they start (prompt, message,
// mode, child context), and what comes back into the parent's log.

#include <gtest/gtest.h>

#include <mutex>

#include "agent/actions/nested_actions.h"
#include "agent/actions/subagent_spawn.h"
#include "agent/run/agent_step.h"
#include "agent/run_services.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "invocation/targets/subagent_request.h"
#include "roles/prompts/delegator_prompt.h"
#include "roles/prompts/subagent_prompt.h"
#include "support/recording_event_sink.h"

namespace corvane::agent {
namespace {

using invocation::targets::Selection;

// What one nested run received, copied out so that tests can check it after the child has ended.
// Of the asker, only its presence is kept.
struct SeenRun {
  std::string system_prompt;
  std::string message;
  std::optional<std::string> mode;
  std::uint32_t depth = 0;
  bool has_asker = false;
};

// Ignores the text it is given, so the test picks the answer; nullopt stands for a classifier that
// gives none.
class FixedClassifier final : public ModeClassifier {
 public:
  explicit FixedClassifier(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::optional<std::string> classify(std::string_view, std::stop_token) override { return answer_; }

 private:
  std::optional<std::string> answer_;
};

class NestedSilentAsker final : public QuestionAsker {
 public:
  std::vector<std::string> ask(const std::vector<std::string>&, std::stop_token) override { return {}; }
};

class Overlays final : public actions::SpecialistPromptOverlays {
 public:
  std::optional<std::string> prompt_overlay(std::string_view id) const override {
    if (id == "sa.sql.review") return std::string("You review SQL.");
    return std::nullopt;
  }
};

// Replaces the nested run with a stub, so tests see what a child would get, and what the parent's
// log gains, without a model. The stub captures the fixture's pointer, so it must not be called
// after the fixture is gone.
struct NestedTest : ::testing::Test {
  std::shared_ptr<corvane::testing::RecordingEventSink> sink = std::make_shared<corvane::testing::RecordingEventSink>();
  AgentToolContext context;
  RunState state = new_run_state({}, nullptr, {});
  actions::StepServices services;
  // Guards seen, since sub-agents of one spawn may call the stub at the same time.
  std::mutex mutex;
  std::vector<SeenRun> seen;

  void SetUp() override {
    context.events = sink;
    context.max_subagents = 3;
    services.run_nested = [this](actions::ChildRunArgs args) -> Result<std::string> {
      std::lock_guard lock(mutex);
      seen.push_back({args.system_prompt, args.history.at(0).content, args.context->mode, args.context->depth,
                      args.context->asker != nullptr});
      // The first history message steers the stub: one starting with 'boom' fails, any other
      // returns its first six characters, so 'alpha-task' gives 'done: alpha-'.
      if (args.history.at(0).content.starts_with("boom")) return tl::unexpected(EngineError::ai("model gone"));
      return "done: " + args.history.at(0).content.substr(0, 6);
    };
  }
  std::string user_text() const {
    // Reads only the newest event and needs a non-empty log. If that event is not a User one, the
    // empty result makes the text comparisons fail.
    const auto* user = std::get_if<LogEvent::User>(&state.log.events.back().event);
    return user ? user->text : std::string();
  }
};

TEST_F(NestedTest, Admission) {
  EXPECT_TRUE(actions::spawn_admitted(context, {"a"}));
  EXPECT_FALSE(actions::spawn_admitted(context, {}));
  EXPECT_TRUE(actions::delegation_admitted(context, "task"));
  EXPECT_FALSE(actions::delegation_admitted(context, "  "));
  context.max_subagents = 0;
  EXPECT_FALSE(actions::spawn_admitted(context, {"a"}));
  // The limit goes back to 3 so that depth alone causes the refusals below: a run at depth 1 may
  // neither spawn nor delegate.
  context.max_subagents = 3;
  context.depth = 1;
  EXPECT_FALSE(actions::spawn_admitted(context, {"a"}));
  EXPECT_FALSE(actions::delegation_admitted(context, "task"));
}

TEST_F(NestedTest, FiveTasksRunThreeConcurrentSubAgents) {
  EXPECT_TRUE(actions::run_spawn(context, state, services, {"alpha-task", "boom-task", "gamma-task", "delta", "eps"})
                  .is_continue());
  ASSERT_EQ(seen.size(), 3u);
  const auto events = sink->of<RunEvent::SubAgent>();
  // Three starts and three finishes, with the starts first, so index 3 closes the run opened at
  // index 0 and carries the same id.
  ASSERT_EQ(events.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(events[i].finished);
  EXPECT_EQ(events[3].output, std::optional<std::string>("done: alpha-"));
  EXPECT_EQ(events[3].id, events[0].id);
  const std::string combined = user_text();
  EXPECT_TRUE(combined.starts_with("SPAWN RESULTS:\n[sub-agent: alpha-task]\ndone: alpha-\n\n[sub-agent: boom-task]\n"
                                   "(sub-agent failed: " +
                                   EngineError::ai("model gone").display() + ")\n\n"))
      << combined;
  EXPECT_EQ(combined.find("delta"), std::string::npos) << "dropped tasks are not mentioned";
  // The whole spawn counts as one completed action, even though one child failed.
  EXPECT_EQ(state.actions_completed, 1u);
  EXPECT_EQ(state.tool_results.back(), combined);
  // Children may reach the stub in any order, so the loop checks only what they have in common.
  for (const auto& run : seen) {
    EXPECT_EQ(run.system_prompt, roles::build_subagent_system_prompt(""));
    EXPECT_NE(run.message.find("\n\n[PARALLEL FAN-OUT BOUNDARY] You are sub-agent "), std::string::npos);
    EXPECT_EQ(run.depth, 1u);
    EXPECT_EQ(run.mode, std::optional<std::string>("chat"));
  }
}

TEST_F(NestedTest, ClassifiedModes) {
  // The answer ' Plan ' is accepted despite its spaces and capital. 'image' and no answer both end
  // as goal, which the context and the spawn input each hold.
  const std::tuple<std::optional<std::string>, std::string> rows[] = {
      {"research", "coding"}, {"chat", "coding"}, {" Plan ", "coding"}, {"image", "goal"}, {std::nullopt, "goal"}};
  context.mode = "goal";
  for (const auto& [answer, mode] : rows) {
    seen.clear();
    context.mode_classifier = std::make_shared<FixedClassifier>(answer);
    actions::spawn_subagent(context, runtime::PermissionMode::Ask, state.stop, actions::SpawnInput{"task", "goal", "", "interactive"},
                   services.run_nested);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mode, std::optional<std::string>(mode)) << answer.value_or("none");
    EXPECT_EQ(seen[0].message, "task") << "an empty context adds nothing";
  }
}

TEST_F(NestedTest, PromptBySelection) {
  actions::specialist_overlay_slot().install(std::make_shared<Overlays>());
  const std::string generic = roles::build_subagent_system_prompt("");
  Selection chosen{"sa.sql.review", "p", "code", 0.9f, false, {}};
  EXPECT_EQ(actions::subagent_system_prompt(chosen), generic + "\n\nYou review SQL.");
  Selection fallback = chosen;
  // The id is unchanged, so the flag alone withholds the overlay.
  fallback.fallback = true;
  EXPECT_EQ(actions::subagent_system_prompt(fallback), generic);
  Selection no_overlay{"sa.other", "p", "code", 0.9f, false, {}};
  EXPECT_EQ(actions::subagent_system_prompt(no_overlay), generic);
  EXPECT_EQ(actions::subagent_system_prompt(Result<Selection>(tl::unexpected(EngineError::internal("refused")))),
            generic);
  // The slot lives outside the fixture, so an overlay left in it could reach later tests. A failed
  // EXPECT does not end the test, so the checks above cannot skip this line.
  actions::specialist_overlay_slot().install(nullptr);
  EXPECT_EQ(actions::subagent_system_prompt(chosen), generic) << "no catalogue, no overlay";
  EXPECT_EQ(actions::subagent_user_message("do it", "ctx"), "do it\n\nctx");
}

TEST_F(NestedTest, DelegationKeepsTheAskerAndNamesTheDelegate) {
  context.asker = std::make_shared<NestedSilentAsker>();
  // The blank delegate name is reported as 'delegator' in the result below.
  EXPECT_TRUE(actions::run_delegation(context, state, services, "  ", "write the report").is_continue());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].system_prompt, roles::delegator_system_prompt());
  EXPECT_EQ(seen[0].message, "write the report");
  EXPECT_EQ(seen[0].depth, 1u);
  EXPECT_TRUE(seen[0].has_asker);
  // The trailing space is real: the stub keeps six characters, 'write '.
  EXPECT_EQ(user_text(), "DELEGATE RESULT from 'delegator':\ndone: write ");
  EXPECT_EQ(sink->of<RunEvent::Status>().back(), (RunEvent::Status{"delegate", "delegating: write the report"}));

  // A failed delegation puts its error in the log where the output would go, and still counts as
  // the second completed action.
  actions::run_delegation(context, state, services, "ops", "boom now");
  EXPECT_EQ(user_text(), "DELEGATE RESULT from 'ops':\n(delegation failed: " + EngineError::ai("model gone").display() + ")");
  EXPECT_EQ(state.actions_completed, 2u);
}

}  // namespace
}  // namespace corvane::agent
