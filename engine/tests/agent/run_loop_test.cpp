// The run entry: the turn deadline, the turn limit, terminal reasons and their notes, the
// loop summary, the external road, and a whole scripted run.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "agent/finish_support.h"
#include "agent/run/loop_request.h"
#include "agent/run/run_loop.h"
#include "agent/run_state.h"
#include "tools/verification/verify_report.h"
#include "invocation/journal/invocation_journal.h"
#include "published_config/engine_feature_flags.h"
#include "skills/auto_skill.h"
#include "skills/file_skill_registry.h"
#include "support/fake_learning_memory.h"
#include "support/eventually.h"

namespace corvane::agent {
namespace {

using namespace agent::testing;

// Replaces the model and tool step of a turn with a function, so a test decides what each turn
// does to the run state and how it ends.
class ScriptedDriver final : public run::AgentStepDriver {
 public:
  // Must be set before the run, because calling an empty std::function throws.
  std::function<StepOutcome(int turn, RunState& state)> step;
  // Raised before the step is called, so the first turn is number 1 and the final value is the
  // number of turns that ran.
  int turns = 0;
  StepOutcome drive_turn(const run::RunInput&, RunState& state) override { return step(++turns, state); }
};

std::vector<threads::ChatMessage> history(std::string text = "make a script") {
  threads::ChatMessage user;
  user.role = "user";
  user.content = std::move(text);
  return {user};
}

// Whatever is not a complete unsigned number reads as 0. A leading plus sign and surrounding
// spaces are allowed; a minus sign or trailing letters are not. The largest 64-bit value is
// accepted, and one more yields 0 instead of wrapping or clamping.
TEST(RunLoop, TurnDeadlineTable) {
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> rows = {
      {std::nullopt, 0}, {"", 0}, {"0", 0}, {"-", 0}, {"+", 0}, {"-5", 0}, {"abc", 0}, {"12x", 0},
      {"18446744073709551616", 0}, {"18446744073709551615", 18446744073709551615ull}, {"+250", 250}, {" 40 ", 40},
  };
  for (const auto& [value, expected] : rows) {
    ScopedEnv env("CORVANE_TURN_DEADLINE_MS", value);
    EXPECT_EQ(run::turn_deadline_ms(), expected) << value.value_or("(unset)");
  }
}

// A normal end needs no note, and an unrecoverable error gets none here either. Every other reason
// in this test gives a fragment that is placed after "The turn stopped early — ", so it must be
// non-empty and carry no full stop.
TEST(RunLoop, StopNotes) {
  EXPECT_EQ(run::stop_note_for(TerminalReason{TerminalReason::NormalCompletion{}}), std::nullopt);
  EXPECT_EQ(run::stop_note_for(TerminalReason{TerminalReason::UnrecoverableError{"x"}}), std::nullopt);
  EXPECT_EQ(run::stop_note_for(TerminalReason{TerminalReason::MaxTurns{}}),
            std::optional<std::string>("ran out of steps before finishing"));
  EXPECT_EQ(run::stop_note_for(TerminalReason{TerminalReason::StuckState{StuckKind::IdenticalCalls, "shell", 3}}),
            std::optional<std::string>("the loop guard stopped 'shell' after 3 identical attempts"));
  // For these only the form is checked, so their wording may change freely.
  const std::vector<TerminalReason> others = {
      TerminalReason{TerminalReason::BudgetExhausted{"tokens"}},
      TerminalReason{TerminalReason::DeadlineExceeded{"5ms ≥ 1ms turn deadline"}},
      TerminalReason{TerminalReason::UserAbort{}},
      TerminalReason{TerminalReason::StuckState{StuckKind::FailureStreak, "edit", 4}},
      TerminalReason{TerminalReason::StuckState{StuckKind::DenialSpiral, "shell", 3}},
      TerminalReason{TerminalReason::PolicyDenied{"shell", "no network"}},
      TerminalReason{TerminalReason::HumanApprovalRequired{"write_file", "allow?"}},
  };
  for (const auto& reason : others) {
    auto note = run::stop_note_for(reason);
    // Has to stop the test on failure, since the lines below dereference the note.
    ASSERT_TRUE(note) << reason.name();
    EXPECT_FALSE(note->empty());
    EXPECT_FALSE(note->ends_with(".")) << "the warning adds its own full stop";
  }
}

// The deadline is looked at between turns and does not interrupt one. The first turn sleeps 5 ms
// against a limit of 1 ms, so it finishes and a second never starts. The model is still asked for
// a closing answer, and the warning is added to it.
TEST(RunLoop, DeadlineLetsTheFirstTurnRunAndStillResponds) {
  FinishFixture fx({std::string("Partial.")});
  ScopedEnv env("CORVANE_TURN_DEADLINE_MS", "1");
  ScriptedDriver driver;
  driver.step = [](int, RunState&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return StepOutcome::go_on();
  };
  auto answer = run::run_agent_loop(history(), fx.context, "sys", fx.stop.signal(), driver);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(driver.turns, 1);
  // The measured time stands between these two parts and varies from run to run, so only the text
  // around it is compared.
  EXPECT_TRUE(answer->answer.starts_with("Partial.\n\n⚠ The turn stopped early — the turn deadline was reached (")) << answer->answer;
  EXPECT_TRUE(answer->answer.ends_with("ms ≥ 1ms turn deadline).")) << answer->answer;
}

// The step never ends the run itself, so only the turn limit can stop it. The offer to continue
// appears only if a tool was used; a run that merely went round 28 times has no work to continue.
TEST(RunLoop, TwentyEightTurnsThenMaxTurns) {
  for (bool tool_call : {false, true}) {
    FinishFixture fx({std::string("Stopped.")});
    ScriptedDriver driver;
    driver.step = [&](int, RunState& state) {
      if (tool_call) state.stats.tool_calls = 1;
      return StepOutcome::go_on();
    };
    auto answer = run::run_agent_loop(history(), fx.context, "sys", fx.stop.signal(), driver);
    ASSERT_TRUE(answer);
    EXPECT_EQ(driver.turns, 28);
    auto notices = fx.sink->of<RunEvent::Notice>();
    // The notice must also be the first one, so an offer that came after another notice would fail
    // the test.
    bool more_work = !notices.empty() && notices[0] == RunEvent::Notice{"more_work", "More steps remain — continue?"};
    EXPECT_EQ(more_work, tool_call);
    EXPECT_TRUE(answer->answer.ends_with("⚠ The turn stopped early — ran out of steps before finishing.")) << answer->answer;
  }
  {  // A stop request keeps the "more_work" notice away.
    FinishFixture fx({std::string("Stopped.")});
    // Requested before the run begins. The run still returns an answer and not an error, but a
    // user who asked to stop must not be offered more steps.
    fx.stop.request_stop();
    ScriptedDriver driver;
    driver.step = [](int, RunState& state) {
      state.stats.tool_calls = 1;
      return StepOutcome::go_on();
    };
    ASSERT_TRUE(run::run_agent_loop(history(), fx.context, "sys", fx.stop.signal(), driver));
    for (const auto& notice : fx.sink->of<RunEvent::Notice>()) EXPECT_NE(notice.source, "more_work");
  }
}

// With nothing done yet there is nothing to report, so the error goes back to the caller. A
// failure event is sent, no answer event, and the model is not asked for a summary: the scripted
// text "never" stays unused.
TEST(RunLoop, FirstTurnFailureWithoutToolCallsIsReturned) {
  FinishFixture fx({std::string("never")});
  ScriptedDriver driver;
  driver.step = [](int, RunState&) { return StepOutcome{StepOutcome::Failed{EngineError::ai("model down")}}; };
  auto answer = run::run_agent_loop(history(), fx.context, "sys", fx.stop.signal(), driver);
  ASSERT_FALSE(answer);
  // The returned error is wrapped and gains the "Internal error: " prefix, while the event below
  // carries the inner message alone.
  EXPECT_EQ(answer.error().display(), "Internal error: AI error: model down");
  EXPECT_EQ(fx.sink->of<RunEvent::Failed>(), (std::vector<RunEvent::Failed>{{"AI error: model down"}}));
  EXPECT_TRUE(fx.sink->of<RunEvent::Answer>().empty());
  EXPECT_EQ(fx.client->streams(), 0u);
}

// The counterpart of the case above: one tool call is enough to turn the same failure into a
// successful result. The text is the direct report, built without the model that has just failed,
// which is why no stream may be opened.
TEST(RunLoop, FailureAfterWorkStillResponds) {
  FinishFixture fx;
  ScriptedDriver driver;
  driver.step = [](int, RunState& state) {
    state.stats.tool_calls = 1;
    state.written_paths.push_back("a.py");
    return StepOutcome{StepOutcome::Failed{EngineError::ai("model down")}};
  };
  auto answer = run::run_agent_loop(history(), fx.context, "sys", fx.stop.signal(), driver);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->answer.starts_with("Created or updated 1 file(s): a.py.")) << answer->answer;
  EXPECT_EQ(fx.client->streams(), 0u);
}

// Callers decide on the outcome, never on the answer's words: a reason and a verification
// verdict that the answer's text would not show reliably.
TEST(RunLoop, TheOutcomeCarriesTheReasonAndTheCodeVerdict) {
  // Builds a verification report whose only set part is the run of the program, so the verdict in
  // these cases depends on that single result.
  auto report = [](bool passed) {
    auto r = std::make_shared<tools::verification::VerifyReport>();
    r->run = tools::verification::RunOutcome{passed ? "ok" : "Traceback: boom", passed};
    return r;
  };
  // The reason and the verdict are independent. Code that fails its run still ends with
  // "normal_completion", and a run that hits the turn limit or loses its model is not marked as
  // failing code when no verification report exists.
  const struct {
    const char* name;
    std::function<StepOutcome(int, RunState&)> step;
    std::string_view reason;
    bool code_fails;
  } cases[] = {
      {"a normal end", [](int, RunState&) { return StepOutcome::terminal(TerminalReason{TerminalReason::NormalCompletion{}}); },
       "normal_completion", false},
      {"the turn limit", [](int, RunState&) { return StepOutcome::go_on(); }, "max_turns", false},
      {"a model failure after work",
       [](int, RunState& state) {
         state.stats.tool_calls = 1;
         state.written_paths.push_back("a.py");
         return StepOutcome{StepOutcome::Failed{EngineError::ai("model down")}};
       },
       "unrecoverable_error", false},
      {"code that fails its run",
       [&](int, RunState& state) {
         state.stats.tool_calls = 1;
         state.verify_report = report(false);
         return StepOutcome::terminal(TerminalReason{TerminalReason::NormalCompletion{}});
       },
       "normal_completion", true},
      {"code that passes",
       [&](int, RunState& state) {
         state.stats.tool_calls = 1;
         state.verify_report = report(true);
         return StepOutcome::terminal(TerminalReason{TerminalReason::NormalCompletion{}});
       },
       "normal_completion", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer says the code does not run in every case: only the verdict may decide.
    FinishFixture fx({std::string("It does not run yet, as asked.")});
    ScriptedDriver driver;
    driver.step = c.step;
    auto outcome = run::run_agent_loop(history(), fx.context, "sys", fx.stop.signal(), driver);
    // Holds for the model failure as well, because that case records a tool call before it fails
    // and so still gets an answer.
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->reason.name(), c.reason);
    EXPECT_EQ(outcome->code_fails, c.code_fails);
  }
}

// Runs at depth 1 are children of another run, and a run without a thread has no place to file a
// summary.
TEST(RunLoop, LoopSummaryOnlyForTopLevelRunsWithAThread) {
  // ASSERT_TRUE returns from the enclosing function, so it would leave only this lambda and the
  // later runs would still go ahead.
  auto run = [](std::uint32_t depth, std::optional<std::string> thread) {
    FinishFixture fx({std::string("ok")});
    fx.context.depth = depth;
    fx.context.thread_id = std::move(thread);
    ScriptedDriver driver;
    driver.step = [](int, RunState&) { return StepOutcome::terminal(TerminalReason{TerminalReason::NormalCompletion{}}); };
    ASSERT_TRUE(run::run_agent_loop(history(), fx.context, "sys", fx.stop.signal(), driver));
  };
  // The order matters: the child run goes first and the top-level run last, so that the entry
  // waited for below is the latest one written.
  run(1, "loop-child-thread");
  run(0, std::nullopt);
  run(0, "loop-top-thread");
  // The journal writes in order: once the top-level run's summary is there, an earlier one
  // would be too.
  corvane::testing::eventually([] { return !invocation::journal::journal_thread_entries("loop-top-thread").empty(); });
  // Repeats the awaited condition, so the test fails here if the entry did not arrive in time.
  // Without this, the empty child journal below would prove nothing.
  EXPECT_FALSE(invocation::journal::journal_thread_entries("loop-top-thread").empty());
  EXPECT_TRUE(invocation::journal::journal_thread_entries("loop-child-thread").empty());
}

// An external model does the whole job itself, so its text becomes the answer unchanged. The
// driver would keep asking for more turns, which makes any call to it show up in the turn count.
TEST(RunLoop, ExternalModelNeverReachesTheDriver) {
  FinishFixture fx({std::string("from the cli")}, /*external=*/true);
  ScriptedDriver driver;
  driver.step = [](int, RunState&) { return StepOutcome::go_on(); };
  auto answer = run::run_agent_loop(history(), fx.context, "sys", fx.stop.signal(), driver);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->answer, "from the cli");
  EXPECT_EQ(answer->reason.name(), "normal_completion");
  EXPECT_EQ(driver.turns, 0);
  // The status must be the first one sent, so the user sees that the work was handed over.
  EXPECT_EQ(fx.sink->of<RunEvent::Status>().at(0), (RunEvent::Status{"delegating", "Delegating"}));
}

// Goes through the entry that takes a request and builds its own context from it, unlike the tests
// that pass the fixture's context. Turn 1 records a file and its label, and turn 2 ends the run.
TEST(RunLoop, ScriptedTwoTurnRunFromARequest) {
  FinishFixture fx({std::string("I wrote hello.py; run it with python3 hello.py.")});
  ScriptedDriver driver;
  driver.step = [](int turn, RunState& state) {
    if (turn == 1) {
      state.stats.tool_calls = 1;
      state.written_paths.push_back("hello.py");
      state.action_labels.push_back("file.create hello.py");
      return StepOutcome::go_on();
    }
    return StepOutcome::terminal(TerminalReason{TerminalReason::NormalCompletion{}});
  };
  run::AgentLoopRequest request;
  request.model = "agent-model";
  request.workspace = fx.workspace();
  request.system_prompt = "sys";
  request.history = history("write hello.py");
  request.router = fx.client;
  request.sink = fx.sink;
  request.stop = fx.stop.signal();
  // The request is moved in and must not be used afterwards; the checks below read from the
  // fixture instead.
  auto answer = run::run_agent_loop(std::move(request), driver);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->answer, "I wrote hello.py; run it with python3 hello.py.");
  EXPECT_EQ(driver.turns, 2);
  auto events = fx.sink->events();
  ASSERT_FALSE(events.empty());
  // The answer event has to be the last one and carry the same text that the caller gets, because
  // a listener may treat it as the end of the run.
  EXPECT_EQ(events.front(), RunEvent{RunEvent::Started{}});
  EXPECT_EQ(events.back(), RunEvent{RunEvent::Answer{answer->answer}});
  // The run writes corvane.md into the workspace by itself. The prompt comes from the history and
  // the action line from the label that the step recorded.
  std::string report = corvane::testing::read_text(fx.workspace() / "corvane.md");
  EXPECT_NE(report.find("> write hello.py"), std::string::npos) << report;
  EXPECT_NE(report.find("- `file.create hello.py`"), std::string::npos) << report;
}

// Follows one learned pattern from the memory through a run into the skill folder, and then reads
// it back as a new start would.
TEST(RunLoop, ALearnedSkillIsSavedAndASecondStartHasIt) {
  // The flags are read once per process, so a test that ran earlier may have settled them already,
  // and the change to the environment below would then have no effect.
  if (published_config::engine_feature_flags()) GTEST_SKIP() << "the flags were fixed earlier in this process";
  ScopedEnv learning_on("CORVANE_NO_EMBEDDED", std::nullopt);
  FinishFixture fx({std::string("Linted.")});
  ScriptedDriver driver;
  driver.step = [](int, RunState&) { return StepOutcome::terminal(TerminalReason{TerminalReason::NormalCompletion{}}); };
  auto memory = std::make_shared<corvane::testing::FakeLearningMemory>();
  memory::BehaviorPattern pattern = corvane::testing::behavior_pattern(
      "pat_lint", "s", "code lint", memory::PatternStage::Active,
      {memory::PatternAction::InvokeTool{"lint", json::Value::object()}}, 4, 4);
  pattern.accept_count = 1;
  // The fake memory offers this pattern as already mined, so the run needs no real learning
  // history.
  memory->set_mined({pattern});
  // Kept under the fixture's temporary directory, so nothing is written to a real skill folder.
  const std::filesystem::path folder = fx.dir.path() / "registry";

  run::AgentLoopRequest request;
  request.model = "agent-model";
  request.workspace = fx.workspace();
  request.system_prompt = "sys";
  request.history = history("lint the code");
  request.router = fx.client;
  request.sink = fx.sink;
  request.stop = fx.stop.signal();
  request.memory = memory;
  request.skills = std::make_shared<skills::FileSkillRegistry>(folder);
  ASSERT_TRUE(run::run_agent_loop(std::move(request), driver));

  // The id is computed from the pattern by the same function that names the saved file, so the
  // test does not depend on how ids are formed.
  const std::string id = skills::auto_skill_id(pattern);
  EXPECT_TRUE(std::filesystem::exists(folder / (id + ".md")));
  // A new registry on the same folder shares no state with the one given to the run, so finding
  // the skill proves that it was read from disk.
  skills::FileSkillRegistry second_start(folder);
  ASSERT_TRUE(second_start.get_skill(id).has_value());
  // The trigger keeps the id of the pattern it came from, which ties the saved skill back to the
  // learned behaviour after a restart.
  EXPECT_EQ(second_start.get_skill(id)->definition.triggers.at(0).pattern_id, "pat_lint");
}

}  // namespace
}  // namespace corvane::agent
