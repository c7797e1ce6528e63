// A tool action's verdict through the whole agent loop (scripted model, the real tool runtime
// in a daemon): reading and searching files whose contents hold every failure and denial word
// succeeds and leaves the run not denied, each real failure still fails, and a refused action
// in an untrusted workspace is denied. Each against a daemon that sends the status, one that
// sends none (an earlier release), and the built daemon in its enclosure.

#include <gtest/gtest.h>

#include "agent/run/agent_step.h"
#include "agent/run/run_loop.h"
#include "daemon_road_rows.h"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;

using Daemon = testing::DaemonRoad;

// Every word the agent once took for a failure or a denial, as a log file would hold them.
constexpr std::string_view kLog =
    "12:00 boot\n"
    "12:01 denied: retry 1\n12:01 denied by user\n12:02 blocked: queue full\n12:02 unknown tool 'x'\n"
    "12:03 read error\n12:03 write error\n12:03 edit error\n12:03 edit write error\n12:04 shell error\n"
    "12:04 list error\n12:04 shell disabled\n12:04 unavailable in this session\n12:05 isn't trusted\n"
    "12:05 needs approval\n12:05 needs your approval\n12:05 invalid regex\n12:06 bad pattern\n"
    "12:06 needs-approval: deploy\n12:06 secret-denied: token\n12:06 worker failed: 3\n12:07 circuit open\n"
    "12:07 not authorized via gateway\n12:08 delete error: x\n12:08 refused: y\n";
// Source code that words the tool runtime's own failures.
constexpr std::string_view kSource =
    "// The tool runtime's failure openings.\n"
    "const char* kOpenings[] = {\"delete error:\", \"The SEARCH block \", \"refused: \", \"empty command\",\n"
    "                           \"grep needs a \", \"no test/build command detected\"};\n";

std::string invoke(std::string_view worker, const json::Value& params) {
  return json::to_compact(json::Value{{"thought", "next"}, {"action", "invoke"}, {"worker", worker}, {"params", params}});
}

class ActionOutcomeRun : public testing::DaemonRoadRows {
 protected:
  // The daemon of the row, for a workspace the trust store holds or not.
  void start(Daemon kind, bool trusted) {
    if (trusted) trust_workspace();
    DaemonRoadRows::start(kind);
  }

  // The run's finished tool calls, "Complete" or "Failed" each, in order.
  std::vector<std::string> run(std::vector<std::string> actions) {
    client = std::make_shared<testing::ActionThenAnswerClient>(std::move(actions), "done");
    fx.context.router = client;
    fx.context.model = "coding";
    fx.context.posture->trust_workspace();
    fx.context.posture->approve_session();
    fx.context.build_mode = true;
    threads::ChatMessage user;
    user.role = "user";
    user.content = "look through the logs, then start app/main.py";
    auto ran = run::run_agent_loop({user}, fx.context, "sys", fx.stop.signal(), run::agent_step_driver());
    EXPECT_TRUE(ran) << ran.error().display();
    if (ran) outcome = *ran;
    std::vector<std::string> states;
    for (const auto& call : fx.sink->of<RunEvent::ToolCall>()) {
      if (call.status == ToolCallState::Running) continue;
      states.push_back(call.status == ToolCallState::Complete ? "Complete" : "Failed");
      calls += call.tool + ": " + call.output.value_or("") + "\n";
    }
    return states;
  }

  bool progress_note_given() const {
    for (const auto& prompt : client->prompts()) {
      if (prompt.find("[progress] Files created so far this turn: app/main.py") != std::string::npos) return true;
    }
    return false;
  }

  void reads_and_searches_succeed(Daemon kind) {
    start(kind, true);
    corvane::testing::write_text(fx.workspace() / "logs" / "app.log", std::string(kLog));
    corvane::testing::write_text(fx.workspace() / "src" / "openings.c", std::string(kSource));
    const auto states = run({
        invoke("read_file", {{"path", "logs/app.log"}}),
        invoke("read_file", {{"path", "src/openings.c"}}),
        invoke("grep", {{"pattern", "denied|needs-approval:|secret-denied:"}}),
        invoke("search", {{"pattern", "refused: |The SEARCH block"}}),
        invoke("write_file", {{"path", "app/main.py"}, {"content", "print('hi')\n"}}),
        // The real failures of the tool runtime.
        invoke("read_file", {{"path", "logs/missing.log"}}),
        invoke("edit", {{"path", "app/main.py"}, {"search", "absent"}, {"replace", "x"}}),
        invoke("grep", {{"pattern", "("}}),
    });
    SCOPED_TRACE(calls);
    EXPECT_EQ(states, (std::vector<std::string>{"Complete", "Complete", "Complete", "Complete", "Complete", "Failed",
                                                "Failed", "Failed"}));
    EXPECT_TRUE(progress_note_given()) << "the reads left the run not denied";
    EXPECT_EQ(outcome.reason, TerminalReason{TerminalReason::NormalCompletion{}});
  }

  // The daemon refuses each write of an untrusted workspace: three denials end the run.
  void untrusted_writes_are_denied(Daemon kind) {
    start(kind, false);
    const auto states = run({
        invoke("write_file", {{"path", "a.txt"}, {"content", "a"}}),
        invoke("write_file", {{"path", "b.txt"}, {"content", "b"}}),
        invoke("write_file", {{"path", "c.txt"}, {"content", "c"}}),
        invoke("write_file", {{"path", "d.txt"}, {"content", "d"}}),
    });
    SCOPED_TRACE(calls);
    EXPECT_EQ(states, (std::vector<std::string>{"Failed", "Failed", "Failed"}));
    EXPECT_EQ(outcome.reason,
              TerminalReason{(TerminalReason::StuckState{StuckKind::DenialSpiral, "write_file", 3})});
    EXPECT_FALSE(fs::exists(fx.workspace() / "a.txt"));
  }

  std::shared_ptr<testing::ActionThenAnswerClient> client;
  run::LoopOutcome outcome;
  std::string calls;
};

TEST_F(ActionOutcomeRun, ReadsAndSearchesOfFilesHoldingTheMarkersSucceed) {
  reads_and_searches_succeed(Daemon::SendsStatus);
}

TEST_F(ActionOutcomeRun, ReadsAndSearchesSucceedWithADaemonThatSendsNoStatus) {
  reads_and_searches_succeed(Daemon::SendsNoStatus);
}

TEST_F(ActionOutcomeRun, ReadsAndSearchesSucceedWithTheBuiltDaemonInItsEnclosure) {
  reads_and_searches_succeed(Daemon::BuiltAndEnclosed);
}

TEST_F(ActionOutcomeRun, RefusedActionsInAnUntrustedWorkspaceAreDenied) {
  untrusted_writes_are_denied(Daemon::SendsStatus);
}

TEST_F(ActionOutcomeRun, RefusedActionsAreDeniedByADaemonThatSendsNoStatus) {
  untrusted_writes_are_denied(Daemon::SendsNoStatus);
}

TEST_F(ActionOutcomeRun, RefusedActionsAreDeniedByTheBuiltDaemonInItsEnclosure) {
  untrusted_writes_are_denied(Daemon::BuiltAndEnclosed);
}

}  // namespace
}  // namespace corvane::agent
