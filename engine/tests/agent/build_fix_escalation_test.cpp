// Build-fix escalation: the error it takes from the report, the research it runs, the stronger
// roles it asks in turn, and the two forms of its message; and the once-per-run stuck search.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "agent/actions/build_fix_escalation.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "research/search_target.h"
#include "resources/resource_governor.h"
#include "support/scripted_model_client.h"
#include "support/scripted_research.h"
#include "support/temp_dir.h"
#include "tools/verification/verify_report.h"

namespace corvane::agent {
namespace {

using research::ResearchReport;
using tools::verification::CheckStatus;
using tools::verification::FileCheck;
using tools::verification::RunOutcome;
using tools::verification::VerifyReport;

// The language label is always Python, whatever the path, so use this helper for Python failures.
FileCheck failed(std::string path, std::string message) {
  return FileCheck{CheckStatus{CheckStatus::Failed{std::move(message)}}, std::move(path), "Python"};
}

// The scripted front can be reached in two ways: as context.research and through the search target
// in the gateway. SetUp does only the second, so a test that wants research must set
// context.research itself, and the stuck-call test relies on finding it unset.
struct EscalationTest : ::testing::Test {
  corvane::testing::TempDir workspace;
  std::shared_ptr<corvane::testing::ScriptedModelClient> client = std::make_shared<corvane::testing::ScriptedModelClient>();
  std::shared_ptr<corvane::testing::ScriptedResearchFront> front = std::make_shared<corvane::testing::ScriptedResearchFront>();
  AgentToolContext context;
  RunState state = new_run_state({}, nullptr, {});
  std::vector<std::string> prompts;

  void SetUp() override {
    context.workspace = workspace.path();
    context.router = client;
    context.governor = resources::new_resource_governor(resources::ResourceBudget{});
    invocation::targets::TargetTable targets = invocation::targets::new_stub_target_table();
    invocation::targets::register_invocation_target(targets,
                                                     std::make_shared<research::SearchTarget>(front));
    // Each test installs a gateway of its own, because the search target in it holds that test's
    // front.
    invocation::gateway::install_global_gateway(
        invocation::gateway::GlobalGateway::create(invocation::testing::empty_chain(), targets));
    // The missing parenthesis makes this the failing file. Its text matters: the prompts quote it,
    // and a reply that only repeats it does not count as a fix.
    write("app/main.py", "print(1\n");
  }

  void write(const std::string& path, const std::string& text) {
    // An ofstream does not create missing directories. The stream below is a temporary, so it is
    // flushed and closed by the end of its statement, before any code reads the file.
    std::filesystem::create_directories((workspace.path() / path).parent_path());
    std::ofstream(workspace.path() / path) << text;
  }

  void research_answers(std::string text_brief) {
    // The text is captured by value because the handler runs long after this function's parameter
    // is gone.
    front->on_research = [text_brief](std::string_view query, const research::EngineOpts&) {
      ResearchReport report;
      report.query = std::string(query);
      research::SearchHit hit;
      // substr(0, 3) also copes with a query shorter than three characters. The title set next is
      // what shows up as "[1] ..." in the expected notes.
      hit.url = "https://fix.example/" + std::string(query.substr(0, 3));
      hit.title = text_brief;
      report.hits = {hit};
      return Result<ResearchReport>(report);
    };
  }

  // The report is replaced as a whole by a new immutable object; a second call does not add to the
  // first.
  void report(VerifyReport value) { state.verify_report = std::make_shared<const VerifyReport>(std::move(value)); }
};

// Without a report the error text is empty, and there is nothing to search for. The model roles
// are still asked, and when both fail the message falls back to its second form, which demands
// different contents.
TEST_F(EscalationTest, NoReportMeansNoErrorAndNoResearch) {
  // Research is made available on purpose, so the empty call list below is due to the missing
  // error and not to a missing service.
  context.research = front;
  client->on_complete = [&](const corvane::testing::ScriptedCall& call) {
    prompts.push_back(call.last_content);
    // Failing every call makes the escalation go through all its roles, which shows how many there
    // are and in which order.
    return Result<std::string>(tl::unexpected(EngineError::ai("down")));
  };
  const std::string message = actions::escalate_build_fix(context, state, "app/main.py");
  EXPECT_TRUE(front->calls().empty());
  ASSERT_EQ(prompts.size(), 2u);
  // The empty error keeps its place in the prompt, hence the run of blank lines between ERROR and
  // CURRENT FILE.
  EXPECT_TRUE(prompts[0].starts_with("This file fails to build.\n\nERROR:\n\n\nCURRENT FILE (app/main.py):\nprint(1\n"))
      << prompts[0];
  EXPECT_EQ(message,
            "[verify-escalation] `app/main.py` STILL fails and you re-submitted the SAME content. Do NOT emit that "
            "body again. The exact error is:\n\n\nEmit ONE file.create for `app/main.py` whose contents are DIFFERENT "
            "from the last attempt and fix this specific error.");
  const auto calls = client->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].model, "coding");
  EXPECT_EQ(calls[1].model, "planner");
  // Plain text is requested because the reply is a file body, not a JSON object.
  EXPECT_FALSE(calls[0].json);
  EXPECT_EQ(calls[0].system, std::optional<std::string>(std::string(actions::kStrongerFixSystem)));
}

// Follows one error through three uses: a short form for the search query, and a longer form for
// both the prompt and the final message.
TEST_F(EscalationTest, ErrorLinesResearchAndTheSecondRoleFix) {
  context.research = front;
  research_answers("Close the paren");
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + (i < 12 ? "\n" : "");
  // other.py fails first in the list, so the escalation has to pick the check by path and not by
  // position. The message starts with an empty line to show how blank lines are counted.
  report(VerifyReport{{failed("other.py", "other error"), failed("app/main.py", "\n" + twelve)}, {}, std::nullopt, false});
  client->on_complete = [&](const corvane::testing::ScriptedCall& call) {
    prompts.push_back(call.last_content);
    // Apart from surrounding whitespace this is the file as it stands, so it is rejected as
    // unchanged and the planner is asked. The planner's fenced reply is then reduced to print(1).
    if (call.model == "coding") return Result<std::string>("  print(1\n\n");
    return Result<std::string>("```python\nprint(1)\n```");
  };
  const std::string message = actions::escalate_build_fix(context, state, "app/main.py");
  // The query skips the blank line and joins the first two lines that have text.
  EXPECT_EQ(front->calls(), std::vector<std::string>{"research Python fix: line 1 line 2"});
  const std::string error = "\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7";
  EXPECT_EQ(message, "[verify-escalation] Your last rewrite of `app/main.py` was IDENTICAL and still fails this error:\n" +
                         error +
                         "\n\nA stronger model produced the corrected file below. Emit ONE file.create for "
                         "`app/main.py` with EXACTLY these contents (do not change them):\n\nprint(1)");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_NE(prompts[0].find("ERROR:\n" + error + "\n\nRESEARCH NOTES:\nSources:\n[1] Close the paren"), std::string::npos)
      << prompts[0];
  // A permit is free again after two model calls, so the escalation has not held on to it.
  EXPECT_EQ(context.governor->available_permits(), 1u);
}

// No check is for app/main.py, so the first failure in the report stands in for it, while the
// message still names the path that was asked for.
TEST_F(EscalationTest, UnmatchedPathTakesTheFirstFailureAndNotesGoToTheSecondForm) {
  context.research = front;
  research_answers("Hint");
  report(VerifyReport{{failed("first.py", "bad token\nmore")}, {}, std::nullopt, false});
  // A bare fence strips to an empty body, which is no fix. With both roles answering like this,
  // the second form is used, and the research notes go into it instead of being lost.
  client->on_complete = [](const corvane::testing::ScriptedCall&) { return Result<std::string>("```"); };
  const std::string message = actions::escalate_build_fix(context, state, "app/main.py");
  EXPECT_EQ(front->calls(), std::vector<std::string>{"research Python fix: bad token more"});
  EXPECT_TRUE(message.starts_with("[verify-escalation] `app/main.py` STILL fails and you re-submitted the SAME "
                                  "content. Do NOT emit that body again. The exact error is:\nbad token\nmore\n\n"
                                  "Research on this error:\nSources:\n[1] Hint"))
      << message;
}

TEST_F(EscalationTest, StuckCallResearchesOncePerRun) {
  // With no research service the call returns nothing and leaves the flag unset, so the run keeps
  // its one search for later.
  EXPECT_FALSE(actions::research_stuck_call(context, state, "shell")) << "no research service";
  EXPECT_FALSE(state.searched_for_stuck_call);

  context.research = front;
  research_answers("Use --force");
  // The newest result is the one searched for. Its first two lines make the query, and "script:
  // start" is left out.
  state.tool_results = {"TOOL shell RESULT:\nfirst", "TOOL shell RESULT:\nnpm ERR! missing\nscript: start\nmore"};
  const auto found = actions::research_stuck_call(context, state, "shell");
  ASSERT_TRUE(found);
  EXPECT_EQ(front->calls(), std::vector<std::string>{"research how to fix: TOOL shell RESULT: npm ERR! missing"});
  EXPECT_TRUE(found->starts_with("[stuck — searched the web] 'shell' kept failing, so I searched for a fix:\nSources:\n"));
  EXPECT_TRUE(found->ends_with("\n\nUse this to take a DIFFERENT approach NOW (a different tool/arguments, or a "
                               "corrected file) — do not repeat the failing call."));
  // The flag, not the outcome, stops this call: the service is still there and would answer.
  EXPECT_FALSE(actions::research_stuck_call(context, state, "shell")) << "a second stuck call researches nothing";
  EXPECT_EQ(front->calls().size(), 1u);
}

TEST_F(EscalationTest, StuckCallQueriesAndDiscardsNoMatch) {
  context.research = front;
  front->on_research = [](std::string_view query, const research::EngineOpts&) {
    ResearchReport report;
    report.query = std::string(query);
    // A report without hits counts as success for the engine, yet it has nothing to tell the
    // model, so the caller gets no message.
    return Result<ResearchReport>(report);
  };
  // There are no tool results here, so the query comes from the output of the failed run, with its
  // leading spaces trimmed.
  report(VerifyReport{{}, {}, RunOutcome{"  Traceback\nImportError: x\n", false}, false});
  EXPECT_FALSE(actions::research_stuck_call(context, state, "shell")) << "\"No indexed sources\" is discarded";
  EXPECT_EQ(front->calls(), std::vector<std::string>{"research how to fix: Traceback ImportError: x"});
  // The one search is spent even though it found nothing; an empty result does not earn a second
  // try.
  EXPECT_TRUE(state.searched_for_stuck_call);

  // A new state is needed because the flag in the old one is already set. With neither tool
  // results nor a report, the query is built from the tool's name.
  RunState fresh = new_run_state({}, nullptr, {});
  actions::research_stuck_call(context, fresh, "file.create");
  EXPECT_EQ(front->calls().back(), "research how to fix: file.create keeps failing");
}

}  // namespace
}  // namespace corvane::agent
