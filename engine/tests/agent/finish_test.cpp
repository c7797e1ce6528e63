// Respond and finish: the event order, the degraded road, warnings after cleanup and out of
// the run report, what a nested run leaves out, and when a run counts as verified.

#include <gtest/gtest.h>

#include "agent/run/finish.h"
#include "agent/finish_support.h"
#include "agent/gates/hooks.h"
#include "support/temp_dir.h"
#include "tools/verification/verify_report.h"

namespace corvane::agent {
namespace {

using namespace agent::testing;
using tools::verification::VerifyReport;

// Reduces events to the index of their variant alternative, so a whole sequence can be compared
// without fixing payloads such as the metrics, which differ from run to run.
std::vector<std::size_t> kinds(const std::vector<RunEvent>& events) {
  std::vector<std::size_t> out;
  for (const auto& e : events) out.push_back(e.event.index());
  return out;
}

// Builds a plain successful run: tool calls, written files, failure text and stop note keep their
// defaults, so a test sets just the fields it is about. The task is copied into the user message
// before it is moved into the inputs; the other way round the message would get a moved-from
// string.
run::FinishInputs inputs_for(FinishFixture& fx, std::string task = "build it") {
  run::FinishInputs in;
  threads::ChatMessage user;
  user.role = "user";
  user.content = task;
  in.messages.push_back(user);
  in.system_prompt = "sys";
  in.task = std::move(task);
  in.stats.start = std::chrono::steady_clock::now();
  in.stop = fx.stop.signal();
  return in;
}

// The scripted reply carries a fenced code block and a JSON object after its sentence. Both must
// be gone from the returned answer and from the final Answer event, which have to agree.
TEST(FinishRun, EventOrderAndCleanup) {
  FinishFixture fx({std::string("Built it.\n```py\nprint(1)\n```\n{\"x\": 1}")});
  std::string answer = run::finish_run(inputs_for(fx), fx.context);
  EXPECT_EQ(answer, "Built it.");
  using K = RunEvent::Kind;
  // Wraps a payload in the variant and reads its index back, so the golden list names event types
  // instead of positions and still holds if the alternatives are reordered.
  auto index = [](auto v) { return K(v).index(); };
  const std::vector<std::size_t> golden = {
      index(RunEvent::StreamEnd{}), index(RunEvent::Status{}), index(RunEvent::Delta{}), index(RunEvent::Delta{}),
      index(RunEvent::Metrics{}),   index(RunEvent::StreamEnd{}), index(RunEvent::Answer{})};
  EXPECT_EQ(kinds(fx.sink->events()), golden);
  // The golden list compares types alone, so the payloads that matter are checked one by one from
  // here on.
  EXPECT_EQ(fx.sink->events().front(), RunEvent{RunEvent::StreamEnd{false}});
  EXPECT_EQ(fx.sink->of<RunEvent::Status>(), (std::vector<RunEvent::Status>{{"responding", "Writing the answer"}}));
  EXPECT_EQ(fx.sink->events().back(), RunEvent{RunEvent::Answer{"Built it."}});
  EXPECT_FALSE(std::filesystem::exists(fx.workspace() / "corvane.md")) << "no tool call, no run report";
}

TEST(FinishRun, DegradedAnswersSkipReviewAndCleanup) {
  {  // A failure text: no responder, no review.
    FinishFixture fx({std::string("never used")});
    auto reviewer = std::make_shared<ScriptedReviewer>(std::vector<Critique>{});
    fx.context.reviewer = reviewer;
    run::FinishInputs in = inputs_for(fx);
    // A tool call and a written file give the direct report something to tell, which is where its
    // opening words about a.py come from.
    in.tool_calls = 1;
    in.files_written = {"a.py"};
    in.failure_text = "AI error: broke";
    in.stop_note = "ignored for degraded answers";
    std::string answer = run::finish_run(std::move(in), fx.context);
    // The client has a reply ready, so zero streams shows that the responder was bypassed, not
    // that it had nothing to say.
    EXPECT_EQ(fx.client->streams(), 0u);
    EXPECT_TRUE(reviewer->reviewed.empty());
    EXPECT_TRUE(answer.starts_with("Created or updated 1 file(s): a.py.")) << answer;
    EXPECT_EQ(answer.find("⚠ The turn stopped early"), std::string::npos);
    EXPECT_EQ(fx.sink->of<RunEvent::Notice>(),
              (std::vector<RunEvent::Notice>{
                  {"responder_degraded", "the agent could not continue — reporting what was completed"}}));
  }
  {  // A responder error.
    // An empty script entry makes the client fail with "no reply scripted". The expected answer
    // quotes that error inside the layers added on its way up, so a change of wording at any layer
    // shows here.
    FinishFixture fx({std::nullopt});
    std::string answer = run::finish_run(inputs_for(fx), fx.context);
    EXPECT_NE(answer.find("_(The summariser was unavailable — Internal error: responder failed: AI error: no reply "
                          "scripted — so this is a direct report of the result.)_"),
              std::string::npos)
        << answer;
    EXPECT_EQ(fx.sink->of<RunEvent::Notice>().at(0).message,
              "the summariser was unavailable — reporting the result directly");
  }
}

// Both warnings are added after the reply has been cleaned and after the run report has been
// written. The user therefore sees them, while corvane.md keeps the bare result.
TEST(FinishRun, WarningsSurviveCleanupAndStayOutOfTheReport) {
  FinishFixture fx({std::string("All done.")});
  run::FinishInputs in = inputs_for(fx);
  in.tool_calls = 2;
  in.files_written = {"main.py"};
  in.action_labels = {"file.create main.py"};
  in.stop_note = "ran out of steps before finishing";
  auto report = std::make_shared<VerifyReport>();
  // A run outcome that is not ok produces the first warning; the stop note produces the second.
  report->run = tools::verification::RunOutcome{"Traceback: boom", false};
  in.verify_report = report;
  std::string answer = run::finish_run(std::move(in), fx.context);
  // The order is fixed: the reply, then the verification warning, then the stop note as the last
  // paragraph.
  EXPECT_TRUE(answer.starts_with("All done.\n\n⚠ The code does not run yet — ")) << answer;
  EXPECT_TRUE(answer.ends_with("\n\n⚠ The turn stopped early — ran out of steps before finishing.")) << answer;
  // The stop note also goes into the responder's prompt, so the model knows the turn was cut short
  // while it writes.
  EXPECT_NE(fx.client->last_prompt().find("IMPORTANT: this turn STOPPED EARLY — ran out of steps before finishing."),
            std::string::npos);
  std::string saved = corvane::testing::read_text(fx.workspace() / "corvane.md");
  EXPECT_NE(saved.find("## Result / how to run\n\nAll done.\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("⚠"), std::string::npos);
  EXPECT_NE(saved.find("- `file.create main.py`"), std::string::npos);
}

TEST(FinishRun, NestedRunsWriteNoEpisodeLedgerOrStopHook) {
  for (std::uint32_t depth : {0u, 1u}) {
    FinishFixture fx({std::string("ok")});
    auto marker = fx.dir.path() / "stop-hook-ran";
    // The hook leaves a marker file, the one trace that shows whether it ran. The single quotes
    // keep the path one shell word if the temporary directory has spaces in its name.
    fx.context.hooks =
        std::make_shared<const HookSet>(HookSet{gates::Hook{"Stop", "touch '" + marker.string() + "'", {}}});
    fx.context.depth = depth;
    run::finish_run(inputs_for(fx), fx.context);
    bool top = depth == 0;
    EXPECT_EQ(std::filesystem::exists(marker), top) << depth;
    EXPECT_EQ(std::filesystem::exists(fx.memory_dir() / "episodes.jsonl"), top) << depth;
    EXPECT_EQ(std::filesystem::exists(fx.memory_dir() / "trust_ledger.json"), top) << depth;
    // The answer event is outside the depth rule: a nested run emits it once, just as a top-level
    // run does.
    EXPECT_EQ(fx.sink->of<RunEvent::Answer>().size(), 1u);
  }
}

// The rows fix the precedence. A failed or degraded run is unverified even with a passing report;
// next, a report with a run decides by its outcome, and a pass outweighs a stop note. With no
// report at all, the absence of a stop note is enough.
TEST(FinishRun, VerifiedTable) {
  VerifyReport passing;
  passing.run = tools::verification::RunOutcome{"ok", true};
  VerifyReport failing;
  failing.run = tools::verification::RunOutcome{"boom", false};
  VerifyReport inconclusive;
  // The ok flag is true here as in the passing report, so the third field is what must keep this
  // outcome from counting as verified.
  inconclusive.run = tools::verification::RunOutcome{"venv failed", true, true};
  // A report that holds no run at all does not count against the turn, unlike one whose run was
  // inconclusive.
  VerifyReport no_run;
  struct Row {
    const VerifyReport* report;
    bool failure_or_degraded;
    std::optional<std::string> note;
    bool expected;
  };
  const std::vector<Row> rows = {
      {nullptr, false, std::nullopt, true},      {nullptr, false, "stopped", false},
      {&passing, false, "stopped", true},        {&passing, true, std::nullopt, false},
      {&failing, false, std::nullopt, false},    {&inconclusive, false, std::nullopt, false},
      {&no_run, false, std::nullopt, true},      {nullptr, true, std::nullopt, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(run::run_verified(rows[i].report, rows[i].failure_or_degraded, rows[i].note), rows[i].expected) << i;
  }
}

}  // namespace
}  // namespace corvane::agent
