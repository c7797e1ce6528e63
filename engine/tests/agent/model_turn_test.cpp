// The model turn of a driver step: abort check, recitation, the grammar call under one permit
// with retries, and what a reply leaves in the log and the event sink.

#include <gtest/gtest.h>

#include <memory>

#include "agent/model_step/action_grammar.h"
#include "agent/model_step/recited_objective.h"
#include "agent/run/agent_step.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/seams.h"
#include "link/link_fakes.h"
#include "resources/resource_governor.h"
#include "support/recording_event_sink.h"
#include "support/scripted_model_client.h"

namespace corvane::agent {
namespace {

// Three seed messages and no events, so whatever is found in log.events was added by the turn. The
// second user message, "later", would show up in the recitation if the wrong one were picked.
EventLog seeded(std::string first_user) {
  EventLog log;
  log.seed = {new_chat_message("system", "sys"), new_chat_message("user", std::move(first_user)),
              new_chat_message("user", "later")};
  return log;
}

TEST(RecitedObjective, ByTurnsTaken) {
  // Clears the variable for this test so that a setting in the surrounding environment cannot
  // change the result.
  ScopedEnv recite("CORVANE_RECITE", std::nullopt);
  const EventLog log = seeded("build a todo app");
  EXPECT_FALSE(model_step::recite_objective(log, 0));
  EXPECT_FALSE(model_step::recite_objective(log, 1));
  struct Row {
    std::uint32_t turns;
    std::string left;
  };
  // The steps left are 28 minus the turns taken, stopping at zero: 2 gives 26, 27 gives 1, and 40
  // gives 0 where an unsigned subtraction would wrap around.
  for (const Row& row : {Row{2, "26"}, Row{27, "1"}, Row{28, "0"}, Row{40, "0"}}) {
    const auto message = model_step::recite_objective(log, row.turns);
    ASSERT_TRUE(message) << row.turns;
    EXPECT_EQ(message->role, "user");
    EXPECT_EQ(message->content, "[OBJECTIVE — re-anchored] build a todo app\n[~" + row.left +
                                    " step(s) left; keep every action aligned to the objective and finish once it is "
                                    "met]");
  }
  EXPECT_FALSE(model_step::recite_objective(EventLog{}, 5)) << "no user message, nothing to recite";
}

TEST(RecitedObjective, CutAndSwitch) {
  std::string long_task;
  // Alternates one-byte and two-byte characters, 1050 bytes for 700 characters, so a cut counted
  // in bytes differs from one counted in characters.
  for (int i = 0; i < 700; ++i) long_task += i % 2 ? "é" : "a";
  const auto message = model_step::recite_objective(seeded(long_task), 3);
  ASSERT_TRUE(message);
  const std::string prefix = "[OBJECTIVE — re-anchored] ";
  const std::string recited = message->content.substr(prefix.size(), message->content.find("\n[~") - prefix.size());
  // The first 600 characters are 300 of one byte and 300 of two, 900 bytes in total. No ellipsis
  // follows the cut.
  EXPECT_EQ(recited, long_task.substr(0, 900)) << "600 characters, no mark";

  // Exactly "0" switches the recitation off; "false", "off" and an empty value leave it on.
  for (const char* value : {"1", "false", "off", ""}) {
    ScopedEnv recite("CORVANE_RECITE", std::string(value));
    EXPECT_TRUE(model_step::recite_objective(seeded("x"), 3)) << value;
  }
  ScopedEnv off("CORVANE_RECITE", std::string("0"));
  EXPECT_FALSE(model_step::recite_objective(seeded("x"), 3));
}

struct ModelTurnTest : ::testing::Test {
  std::shared_ptr<corvane::testing::ScriptedModelClient> client = std::make_shared<corvane::testing::ScriptedModelClient>();
  std::shared_ptr<corvane::testing::RecordingEventSink> sink = std::make_shared<corvane::testing::RecordingEventSink>();
  AgentToolContext context;
  // Declared before state, whose initializer takes a signal from it.
  StopSender stopper;
  RunState state = new_run_state(seeded("build it"), nullptr, stopper.signal());
  std::vector<std::chrono::milliseconds> pauses;
  // Stands in for the pause between retries: it notes the requested delay and returns true at
  // once, so retries go ahead without real waiting.
  model_step::RetrySleep no_wait = [this](std::chrono::milliseconds delay, std::stop_token) {
    pauses.push_back(delay);
    return true;
  };

  void SetUp() override {
    context.model = "coding";
    context.router = client;
    context.events = sink;
    context.governor = resources::new_resource_governor(resources::ResourceBudget{});
  }
};

TEST_F(ModelTurnTest, AnAbortEndsTheStepBeforeTheModel) {
  stopper.request_stop();
  // The result holds a StepOutcome when the step is over, or the reply text when the step should
  // carry on with it.
  const auto result = run::take_model_turn(context, "system", state, no_wait);
  ASSERT_TRUE(std::holds_alternative<StepOutcome>(result));
  EXPECT_EQ(std::get<StepOutcome>(result), StepOutcome::terminal({TerminalReason::UserAbort{}}));
  EXPECT_TRUE(client->calls().empty());
  EXPECT_TRUE(state.log.events.empty());
}

TEST_F(ModelTurnTest, AReplyIsLoggedCountedAndItsThoughtShown) {
  // The padding around the thought shows that it is trimmed for the Status event, while the log
  // and the returned text keep the reply unchanged.
  const std::string reply = R"({"thought":"  write main  ","action":"final","answer":"ok"})";
  client->on_complete_json = [&](const corvane::testing::ScriptedCall&) { return Result<std::string>(reply); };
  const auto result = run::take_model_turn(context, "the system", state, no_wait);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), reply);
  EXPECT_EQ(state.stats.model_calls, 1u);
  EXPECT_EQ(state.log.events, std::vector<LogEvent>{{LogEvent::Agent{reply}}});
  EXPECT_EQ(sink->of<RunEvent::Status>(), (std::vector<RunEvent::Status>{{"thinking", "write main"}}));

  const auto calls = client->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "complete_json");
  EXPECT_EQ(calls[0].model, "coding");
  EXPECT_EQ(calls[0].system, std::optional<std::string>("the system"));
  EXPECT_EQ(calls[0].grammar, std::optional<std::string>(model_step::AGENT_ACTION_GRAMMAR));
  EXPECT_EQ(calls[0].messages, 3u) << "no recitation on the first turn";
  EXPECT_EQ(context.governor->available_permits(), 1u) << "the permit is given back";
}

TEST_F(ModelTurnTest, TheThirdTurnCarriesTheRecitationOutsideTheLog) {
  // Two calls already taken make this the third turn, the first on which recite_objective returns
  // a message.
  state.stats.model_calls = 2;
  client->on_complete_json = [](const corvane::testing::ScriptedCall&) { return Result<std::string>("free text"); };
  run::take_model_turn(context, "s", state, no_wait);
  // The three seed messages plus the recitation. The log gains one event, the reply, so the
  // recitation is built anew for a turn and not stored.
  EXPECT_EQ(client->calls().at(0).messages, 4u);
  EXPECT_EQ(state.log.events.size(), 1u);
  EXPECT_TRUE(sink->of<RunEvent::Status>().empty()) << "no thought, no status";
}

// The turn's model call is traced as the on-device orchestrator: a START block before the call
// and an END block after a success; a call that fails after its retries leaves no END block.
TEST_F(ModelTurnTest, TheCallIsTracedAsTheOnDeviceOrchestrator) {
  struct Row {
    std::string name;
    bool succeeds;
  };
  for (const Row& row : {Row{"reply", true}, Row{"failure", false}}) {
    SCOPED_TRACE(row.name);
    // A fresh state per row keeps the request at three messages; otherwise the reply logged by the
    // first row would be carried into the second.
    state = new_run_state(seeded("build it"), nullptr, stopper.signal());
    client->on_complete_json = [&row](const corvane::testing::ScriptedCall&) {
      return row.succeeds ? Result<std::string>("free text") : Result<std::string>(tl::unexpected(EngineError::ai("down")));
    };
    link::testing::TraceCapture trace;
    run::take_model_turn(context, "the system", state, no_wait);
    const std::string text = trace.text();
    // The system prompt appears by length alone: "the system" has 10 characters.
    EXPECT_NE(text.find("[corvane_trace::ai.model] \u25b6 START purpose=agent.orchestrator provider=embedded "
                        "model=coding base_url=on-device\n  system_prompt: [non-surfaced \u2014 10 chars]\n"
                        "  messages (3):\n"),
              std::string::npos)
        << text;
    // The searched text stops at elapsed_ms=, since the time differs between runs. The rest is
    // looked for from this position on.
    const std::size_t end = text.find("\u25c0 END   purpose=agent.orchestrator provider=embedded model=coding elapsed_ms=");
    if (row.succeeds) {
      ASSERT_NE(end, std::string::npos) << text;
      EXPECT_NE(text.find(" ok=true response_chars=9\n  response (9 chars):\n    free text\n", end), std::string::npos)
          << text;
    } else {
      EXPECT_EQ(end, std::string::npos) << text;
    }
  }
}

TEST_F(ModelTurnTest, WithoutAGovernorTheCallTakesNoPermit) {
  // A null governor means the call runs without asking for a permit.
  context.governor.reset();
  client->on_complete_json = [](const corvane::testing::ScriptedCall&) { return Result<std::string>("free text"); };
  EXPECT_TRUE(std::holds_alternative<std::string>(run::take_model_turn(context, "s", state, no_wait)));
}

TEST_F(ModelTurnTest, ThreeFailuresFailTheStep) {
  int attempts = 0;
  client->on_complete_json = [&](const corvane::testing::ScriptedCall&) {
    ++attempts;
    // Numbering the errors shows which attempt is reported: the final message carries "daemon down
    // 3", the last one.
    return Result<std::string>(tl::unexpected(EngineError::ai(fmt::format("daemon down {}", attempts))));
  };
  const auto result = run::take_model_turn(context, "s", state, no_wait);
  ASSERT_TRUE(std::holds_alternative<StepOutcome>(result));
  const auto* failed = std::get_if<StepOutcome::Failed>(&std::get<StepOutcome>(result).outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.message(), "orchestrator failed after retries: " + EngineError::ai("daemon down 3").display());
  EXPECT_EQ(attempts, 3);
  // Two pauses for three attempts: there is no wait after the last failure.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200), std::chrono::milliseconds(800)}));
  EXPECT_TRUE(state.log.events.empty()) << "no Agent entry";
  // Failed attempts do not count as model calls, so they do not bring the recitation closer
  // either.
  EXPECT_EQ(state.stats.model_calls, 0u);
  // The permit is given back on the failure path too.
  EXPECT_EQ(context.governor->available_permits(), 1u);
}

}  // namespace
}  // namespace corvane::agent
