// Finishing a step: the refusal and unfinished-work nudges, and the verify gate with its fix
// attempts and the stronger model from the second attempt on.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "agent/run/agent_step.h"
#include "agent/run/finish_gate.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/seams.h"
#include "resources/resource_governor.h"
#include "support/recording_event_sink.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using tools::verification::CheckStatus;
using tools::verification::FileCheck;
using tools::verification::RunOutcome;
using tools::verification::VerifyReport;

// The outcome expected wherever the step lets the run end, whether the work passed, was not
// checked or ran out of attempts.
const StepOutcome kDone = StepOutcome::terminal({TerminalReason::NormalCompletion{}});

// Calls finish_step directly, with no driver around it. The nudge and attempt counters live in
// `state` and carry over between calls, so the order of calls within a test matters. The verify
// stub keeps each request and returns `next_report`; while that is empty there is no report and
// the run may end.
struct FinishTest : ::testing::Test {
  corvane::testing::TempDir workspace;
  std::shared_ptr<corvane::testing::RecordingEventSink> sink = std::make_shared<corvane::testing::RecordingEventSink>();
  std::shared_ptr<corvane::testing::ScriptedModelClient> client = std::make_shared<corvane::testing::ScriptedModelClient>();
  AgentToolContext context;
  RunState state = new_run_state({}, nullptr, {});
  actions::StepServices services;
  std::vector<actions::VerifyRequest> verified;
  std::optional<VerifyReport> next_report;
  // Clears the variable for the length of a test, so a value set in the shell cannot switch
  // verification off.
  ScopedEnv no_verify{"CORVANE_NO_VERIFY", std::nullopt};

  void SetUp() override {
    context.workspace = workspace.path();
    context.events = sink;
    context.router = client;
    context.governor = resources::new_resource_governor(resources::ResourceBudget{});
    services.verify = [this](const actions::VerifyRequest& request) {
      verified.push_back(request);
      return next_report;
    };
  }

  // Searches from the newest event back, since other events may follow the nudge. With no nudge it
  // returns an empty string, which fails the starts_with checks.
  std::string last_nudge() const {
    for (auto it = state.log.events.rbegin(); it != state.log.events.rend(); ++it) {
      if (const auto* nudge = std::get_if<LogEvent::Nudge>(&it->event)) return nudge->text;
    }
    return {};
  }
  // The default reply describes work without doing it, which is what build mode nudges against.
  StepOutcome finish(std::string_view reply = "Here is how you would build it: ...") {
    return run::finish_step(context, state, services, reply);
  }
  void build_run() {
    context.build_mode = true;
    context.verify_on_finish = true;
  }
};

// Described work and a plain refusal get different status texts but draw on one counter. The first
// two calls raise it to 2 and the third ends the run.
TEST_F(FinishTest, BuildModeDescribedWorkIsNudgedTwiceThenEnds) {
  build_run();
  EXPECT_TRUE(finish().is_continue());
  EXPECT_EQ(sink->of<RunEvent::Status>().back(),
            (RunEvent::Status{"refusal", "model described the work instead of doing it — nudging it to build"}));
  EXPECT_TRUE(last_nudge().starts_with("STOP describing and START building."));
  EXPECT_TRUE(finish("I can't access your files.").is_continue());
  EXPECT_EQ(sink->of<RunEvent::Status>().back().text, "model refused without using tools — nudging it to act");
  EXPECT_EQ(finish(), kDone);
  EXPECT_EQ(state.refusal_nudges, 2u);
}

TEST_F(FinishTest, OutsideBuildModeOnlyRefusalsAreNudged) {
  // An ordinary answer ends the run at once and uses up no nudge, so the two refusals that follow
  // are both still nudged.
  EXPECT_EQ(finish("The capital of France is Paris."), kDone);
  EXPECT_TRUE(finish("I can't access your files").is_continue());
  EXPECT_TRUE(finish("I can't access your files").is_continue());
  EXPECT_EQ(finish("I can't access your files"), kDone);
}

TEST_F(FinishTest, OnlyFoldersAndConfigAreUnfinished) {
  build_run();
  // With completed actions and written paths in the state, the same default reply draws the
  // unfinished-work nudge instead of the refusal one.
  state.actions_completed = 2;
  state.written_paths = {"app/", "config.json"};
  EXPECT_TRUE(finish().is_continue());
  EXPECT_EQ(sink->of<RunEvent::Status>().back(),
            (RunEvent::Status{"progress", "no actual source file written yet — nudging the agent to write it"}));
  EXPECT_TRUE(last_nudge().starts_with(
      "You have NOT finished — you only created: app/, config.json (folders/config, not source). The actual program "
      "does NOT exist yet."))
      << last_nudge();
  // Sets the counter straight to its limit instead of finishing six times.
  state.unfinished_nudges = 6;
  EXPECT_EQ(finish(), kDone) << "after six nudges the gate decides (nothing to verify)";
  EXPECT_TRUE(verified.empty());
}

TEST_F(FinishTest, WhatIsVerified) {
  build_run();
  state.actions_completed = 1;
  state.written_paths = {"README.md", "docs/notes.md"};
  // Puts the unfinished-work nudge out of play, so the result below is the verify gate's own
  // decision.
  state.unfinished_nudges = 6;
  EXPECT_EQ(finish(), kDone);
  EXPECT_TRUE(verified.empty()) << "Markdown only";

  state.written_paths = {"app/main.py"};
  // Of these values just "1" turns verification off; "true" and "0" leave it running.
  for (const auto& [value, runs] : std::vector<std::pair<std::string, bool>>{{"1", false}, {"true", true}, {"0", true}}) {
    ScopedEnv env("CORVANE_NO_VERIFY", value);
    verified.clear();
    EXPECT_EQ(finish(), kDone) << value;
    EXPECT_EQ(verified.size(), runs ? 1u : 0u) << value;
  }
  // The list is cleared on each pass, so what remains is the single request from the last value,
  // "0".
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].changed_paths, std::vector<std::string>{"app/main.py"});
  EXPECT_TRUE(verified[0].docker);
  // Docker is requested by default, as the check above shows, and "0" turns it off for the next
  // request.
  ScopedEnv docker("CORVANE_VERIFY_DOCKER", std::string("0"));
  finish();
  EXPECT_FALSE(verified.back().docker);
}

TEST_F(FinishTest, ANeverPassingBuildIsVerifiedFiveTimes) {
  build_run();
  state.actions_completed = 1;
  state.written_paths = {"app/main.py"};
  // The same failing report is returned on every call, so the loop below ends only when the gate
  // gives up.
  next_report = VerifyReport{{FileCheck{CheckStatus{CheckStatus::Failed{"SyntaxError: bad"}}, "app/main.py", "Python"}},
                             {},
                             std::nullopt,
                             false};
  int continues = 0;
  while (finish().is_continue()) ++continues;
  // Four failures each ask for a fix and continue; the fifth check fails too but ends the run.
  // That makes five checks and five phase events against four fix attempts. The last status is
  // still the "fixing" one, so giving up adds none of its own.
  EXPECT_EQ(continues, 4);
  EXPECT_EQ(verified.size(), 5u);
  EXPECT_EQ(state.verify_fix_attempts, 4u);
  EXPECT_FALSE(state.last_failed_path) << "forgotten when the gate gives up";
  EXPECT_EQ(sink->of<RunEvent::Phase>().size(), 5u);
  EXPECT_TRUE(sink->of<RunEvent::Status>().back().text.starts_with("verification found problems — fixing before "
                                                                    "finishing. "));
}

TEST_F(FinishTest, AFailingRunEscalatesOnTheSecondAttempt) {
  build_run();
  state.actions_completed = 1;
  state.written_paths = {"app/util.py", "app/main.py"};
  std::filesystem::create_directories(workspace.path() / "app");
  std::ofstream(workspace.path() / "app/main.py") << "import missing\n";
  // The file check passes and the failure is in the run outcome, so a clean check alone does not
  // let the step finish. The failure is put down to app/main.py, although app/util.py comes first
  // among the written paths.
  next_report = VerifyReport{{FileCheck{CheckStatus{CheckStatus::Passed{}}, "app/main.py", "Python"}},
                             {},
                             RunOutcome{"ModuleNotFoundError: missing", false},
                             false};
  client->on_complete = [](const corvane::testing::ScriptedCall&) { return Result<std::string>("import os\n"); };
  EXPECT_TRUE(finish().is_continue());
  EXPECT_EQ(state.last_failed_path, std::optional<std::string>("app/main.py"));
  EXPECT_FALSE(last_nudge().starts_with("[verify-escalation]"));
  // The first failure is left to the agent: its nudge has no escalation mark and no model call has
  // been made. The second failure on the same path brings the escalation.
  EXPECT_TRUE(client->calls().empty());
  EXPECT_TRUE(finish().is_continue());
  EXPECT_TRUE(last_nudge().starts_with("[verify-escalation] Your last rewrite of `app/main.py`")) << last_nudge();

  // A passing report ends the run even after an escalation and clears the remembered path.
  next_report = VerifyReport{{FileCheck{CheckStatus{CheckStatus::Passed{}}, "app/main.py", "Python"}}, {}, std::nullopt, false};
  EXPECT_EQ(finish(), kDone);
  EXPECT_EQ(sink->of<RunEvent::Status>().back().label, "verify");
  EXPECT_FALSE(state.last_failed_path);
}

}  // namespace
}  // namespace corvane::agent
