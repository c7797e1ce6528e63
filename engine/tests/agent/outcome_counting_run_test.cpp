// How the agent loop counts what its actions came to, through the whole loop (scripted model,
// the real tool runtime in a daemon): a command that ran is a completed action whatever its
// exit code, so a test suite that keeps failing while the model fixes the code does not stop
// the run; a user's "no" is a failure like any other, never the execution floor's denial,
// while a worker approval that expired or had no one to ask is; a failed worker call replayed
// from the mission ledger stays failed; a daemon that cannot run an action is named with its
// error; and `check` meets the daemon's trust gate in an untrusted workspace.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <set>

#include "agent/run/agent_step.h"
#include "agent/run/run_loop.h"
#include "core/status_line.h"
#include "daemon_road_rows.h"
#include "runtime/task_context.h"
#include "support/scripted_approver.h"
#include "tools/live_workers.h"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FakeModelDaemon;

using testing::DaemonRoad;
using Road = DaemonRoad;

std::string invocation(std::string_view worker, const json::Value& params) {
  return json::to_compact(json::Value{{"thought", "next"}, {"action", "invoke"}, {"worker", worker}, {"params", params}});
}

// Live workers of a test: each capability in `ids` is answered by `answer`.
class ScriptedWorkers final : public tools::LiveWorkerCatalogue {
 public:
  std::set<std::string, std::less<>> ids;
  std::function<ActionOutcome(const fs::path& cwd, const json::Value& params)> answer;

  bool holds(std::string_view id) const override { return ids.find(id) != ids.end(); }
  std::optional<ActionOutcome> run_live_worker(const fs::path& cwd, std::string_view, const json::Value& params,
                                               std::stop_token) override {
    {
      std::lock_guard lock(mutex_);
      ++runs_;
    }
    return answer(cwd, params);
  }
  int runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  int runs_ = 0;
};

// One run of the loop over the scripted actions, and what it came to.
struct RunResult {
  std::vector<std::string> states;  // "Complete" or "Failed" for each finished tool call
  std::vector<std::string> outputs;  // their outputs, in order
  std::vector<std::optional<std::string>> causes;  // their causes, in order
  std::string statuses;             // every Status event's text, one a line
  run::LoopOutcome outcome;
  std::vector<std::string> prompts;

  bool progress_note_given() const {
    for (const auto& prompt : prompts) {
      if (prompt.find("[progress] Files created so far this turn:") != std::string::npos) return true;
    }
    return false;
  }
  std::string trace() const {
    std::string text;
    for (std::size_t i = 0; i < states.size(); ++i) text += states[i] + ": " + outputs[i] + "\n";
    return text + statuses;
  }
};

class OutcomeCountingRun : public testing::DaemonRoadRows {
 protected:
  ~OutcomeCountingRun() override { tools::install_live_worker_catalogue(nullptr); }

  RunResult run(testing::FinishFixture& fixture, std::vector<std::string> actions,
                runtime::PermissionMode mode = runtime::PermissionMode::Auto) {
    auto client = std::make_shared<testing::ActionThenAnswerClient>(std::move(actions), "done");
    fixture.context.router = client;
    fixture.context.model = "coding";
    fixture.context.posture = std::make_shared<runtime::RunPosture>(mode, true);
    fixture.context.build_mode = true;
    if (approver) fixture.context.approver = approver;
    threads::ChatMessage user;
    user.role = "user";
    user.content = "make the tests pass";
    RunResult result;
    auto ran = run::run_agent_loop({user}, fixture.context, "sys", fixture.stop.signal(), run::agent_step_driver());
    EXPECT_TRUE(ran) << ran.error().display();
    if (ran) result.outcome = *ran;
    for (const auto& call : fixture.sink->of<RunEvent::ToolCall>()) {
      if (call.status == ToolCallState::Running) continue;
      result.states.push_back(call.status == ToolCallState::Complete ? "Complete" : "Failed");
      result.outputs.push_back(call.output.value_or(""));
      result.causes.push_back(call.cause);
    }
    for (const auto& status : fixture.sink->of<RunEvent::Status>()) result.statuses += status.text + "\n";
    result.prompts = client->prompts();
    return result;
  }
  RunResult run(std::vector<std::string> actions, runtime::PermissionMode mode = runtime::PermissionMode::Auto) {
    return run(fx, std::move(actions), mode);
  }

  // Eight runs of a failing test suite with an edit before each, then the fix and a passing run.
  void a_failing_suite_does_not_stop_the_run(Road kind) {
    SCOPED_TRACE(testing::daemon_road_name(kind));
    trust_workspace();
    start(kind);
    corvane::testing::write_text(fx.workspace() / "check.sh", "grep -q fixed app.txt\n");
    std::vector<std::string> actions;
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 9; ++attempt) {
      const std::string content = attempt == 9 ? "fixed\n" : fmt::format("attempt {}\n", attempt);
      actions.push_back(invocation("write_file", {{"path", "app.txt"}, {"content", content}}));
      actions.push_back(invocation("shell", {{"cmd", fmt::format("sh check.sh {}", attempt)}}));
      expected.insert(expected.end(), {"Complete", "Complete"});
    }
    const RunResult result = run(std::move(actions));
    SCOPED_TRACE(result.trace());
    EXPECT_EQ(result.states, expected);
    ASSERT_EQ(result.outputs.size(), 18u);
    EXPECT_TRUE(result.outputs[1].ends_with("[exit 1]")) << "the exit code stays in the text";
    if (kind != Road::SendsNoStatus) {
      EXPECT_EQ(result.causes[1], std::optional<std::string>("exit 1")) << "and is the outcome's cause";
    }
    EXPECT_EQ(result.causes[17], std::nullopt);
    EXPECT_TRUE(result.outputs[17].ends_with("[exit 0]"));
    EXPECT_EQ(result.outcome.reason, TerminalReason{TerminalReason::NormalCompletion{}});
  }

  std::shared_ptr<corvane::testing::ScriptedApprover> approver;
};

TEST_F(OutcomeCountingRun, AFailingTestSuiteDoesNotStopTheRun) {
  a_failing_suite_does_not_stop_the_run(Road::SendsStatus);
}

TEST_F(OutcomeCountingRun, AFailingTestSuiteDoesNotStopTheRunWithADaemonThatSendsNoStatus) {
  a_failing_suite_does_not_stop_the_run(Road::SendsNoStatus);
}

TEST_F(OutcomeCountingRun, AFailingTestSuiteDoesNotStopTheRunWithTheBuiltDaemonInItsEnclosure) {
  a_failing_suite_does_not_stop_the_run(Road::BuiltAndEnclosed);
}

// The user says no to writes in a trusted workspace in ask mode: each refused write fails, the
// run goes on and ends normally, and nothing blames the execution floor.
TEST_F(OutcomeCountingRun, TheUsersNoIsAFailureNotTheFloorsDenial) {
  using Decision = ApprovalDecision;
  const struct {
    const char* name;
    std::vector<Decision> answers;
    std::vector<std::string> tools;
    std::vector<std::string> states;
  } rows[] = {
      {"three no, then a yes", {Decision::Deny, Decision::Deny, Decision::Deny, Decision::Approve},
       {"write_file", "write_file", "write_file", "write_file"}, {"Failed", "Failed", "Failed", "Complete"}},
      {"four no", {Decision::Deny, Decision::Deny, Decision::Deny, Decision::Deny},
       {"write_file", "write_file", "write_file", "write_file"}, {"Failed", "Failed", "Failed", "Failed"}},
      {"one no, then three small creations",
       {Decision::Deny, Decision::Approve, Decision::Approve, Decision::Approve},
       {"write_file", "file.create", "file.create", "file.create"}, {"Failed", "Complete", "Complete", "Complete"}},
  };
  trust_workspace();
  start(Road::SendsStatus);
  auto workers = std::make_shared<ScriptedWorkers>();
  workers->ids = {"file.create"};
  workers->answer = [](const fs::path& cwd, const json::Value& params) {
    const std::string path = params.value("path", "");
    corvane::testing::write_text(cwd / path, params.value("content", ""));
    return action_ok("created " + path);
  };
  tools::install_live_worker_catalogue(workers);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FinishFixture fixture;
    approver = std::make_shared<corvane::testing::ScriptedApprover>(row.answers);
    std::vector<std::string> actions;
    for (std::size_t i = 0; i < row.tools.size(); ++i) {
      actions.push_back(
          invocation(row.tools[i], {{"path", fmt::format("src/f{}.py", i)}, {"content", fmt::format("x = {}\n", i)}}));
    }
    const RunResult result = run(fixture, std::move(actions), runtime::PermissionMode::Ask);
    SCOPED_TRACE(result.trace());
    EXPECT_EQ(result.states, row.states);
    EXPECT_EQ(result.outcome.reason, TerminalReason{TerminalReason::NormalCompletion{}});
    EXPECT_EQ(result.statuses.find("execution floor"), std::string::npos);
    EXPECT_EQ(result.statuses.find("DENIED"), std::string::npos);
    EXPECT_TRUE(result.outputs[0].starts_with("denied by user: 'write_file' was not run.")) << result.outputs[0];
    if (row.states.back() == "Complete") {
      EXPECT_TRUE(result.progress_note_given()) << "a no does not switch the build's progress note off";
    }
  }
}

// A worker approval that expired or had no one to ask is the floor's denial: three end the run.
TEST_F(OutcomeCountingRun, ExpiredWorkerApprovalsEndTheRunAsADenialSpiral) {
  trust_workspace();
  start(Road::SendsStatus);
  auto workers = std::make_shared<ScriptedWorkers>();
  workers->ids = {"file.create"};
  workers->answer = [&workers](const fs::path&, const json::Value&) -> ActionOutcome {
    if (workers->runs() == 2) {
      return {"denied: suspended awaiting human approval (no surface)", ActionStatus::NeedsApproval, std::nullopt};
    }
    return {"denied: hitl:r-1 \u2014 approval expired", ActionStatus::NeedsApproval, std::nullopt};
  };
  tools::install_live_worker_catalogue(workers);
  std::vector<std::string> actions;
  for (int i = 0; i < 4; ++i) {
    actions.push_back(invocation("write_file", {{"path", fmt::format("f{}.txt", i)}, {"content", "x"}}));
  }
  const RunResult result = run(std::move(actions));
  SCOPED_TRACE(result.trace());
  EXPECT_EQ(result.states, (std::vector<std::string>{"Failed", "Failed", "Failed"}));
  EXPECT_EQ(result.outcome.reason,
            TerminalReason{(TerminalReason::StuckState{StuckKind::DenialSpiral, "write_file", 3})});
  EXPECT_EQ(workers->runs(), 3);
}

// A mutating worker call of a mission iteration that failed is kept as failed: the iteration,
// run again, reads it back failed instead of as done.
TEST_F(OutcomeCountingRun, AFailedWorkerCallReplaysAsFailed) {
  trust_workspace();
  start(Road::SendsStatus);
  auto workers = std::make_shared<ScriptedWorkers>();
  workers->ids = {"file.create"};
  workers->answer = [](const fs::path&, const json::Value&) -> ActionOutcome {
    return {"disk full", ActionStatus::Failed, std::nullopt};
  };
  tools::install_live_worker_catalogue(workers);
  runtime::TaskContext task = runtime::current_task_context();
  task.iteration_id = "iter-7";
  runtime::TaskContextScope scope(std::move(task));
  const std::string write = invocation("write_file", {{"path", "out.txt"}, {"content", "x"}});
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    testing::FinishFixture fixture;
    const RunResult result = run(fixture, {write});
    SCOPED_TRACE(result.trace());
    EXPECT_EQ(result.states, (std::vector<std::string>{"Failed"}));
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_EQ(result.outputs[0], "disk full");
  }
  EXPECT_EQ(workers->runs(), 1) << "the second iteration replayed the kept outcome";
}

// A daemon that cannot run the action: the model reads a failure that names the daemon and its
// error (never the missing-worker refusal), said once in the log. A folder the daemon refuses
// as a workspace is its refusal, in its own words.
TEST_F(OutcomeCountingRun, ADaemonThatCannotRunTheActionIsNamedWithItsError) {
  using Replies = FakeModelDaemon::Replies;
  const auto closes = [](const nlohmann::ordered_json&, Replies& replies) { replies.close(); };
  const auto answers_error = [](std::string message) {
    return [message](const nlohmann::ordered_json&, Replies& replies) { replies.send(FakeModelDaemon::error(message)); };
  };
  constexpr std::string_view kFailure = "the local model daemon could not run 'shell': ";
  const struct {
    const char* name;
    std::string method;
    FakeModelDaemon::Handler handler;
    std::string output;  // "{}" stands for the workspace
    bool logged;
  } rows[] = {
      {"the exec's connection closes", "exec", closes, std::string(kFailure) + "daemon closed the connection", true},
      {"the exec is answered with an error", "exec", answers_error("broker exec join error: the tool run failed"),
       std::string(kFailure) + "it answered: broker exec join error: the tool run failed", true},
      {"the workspace gets no answer", "open_workspace", closes,
       std::string(kFailure) + "opening the workspace {}: daemon closed the connection", true},
      {"the workspace is refused", "open_workspace",
       answers_error("workspace /x/.git/w refused: it is, or lies inside, the protected folder /x/.git"),
       "workspace /x/.git/w refused: it is, or lies inside, the protected folder /x/.git", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    daemon::install_daemon_handle(nullptr);
    fake.reset();
    fake.emplace(runtime_dir.path());
    fake->on(row.method, row.handler);
    testing::FinishFixture fixture;
    auto store = config::load_trust_store();
    config::add_trusted_dir(store, fixture.workspace().string());
    ASSERT_TRUE(config::save_trust_store(store));
    ScopedLogCapture logs;
    const RunResult result = run(fixture, {invocation("shell", {{"cmd", "echo hi"}})});
    SCOPED_TRACE(result.trace());
    EXPECT_EQ(result.states, (std::vector<std::string>{"Failed"}));
    ASSERT_EQ(result.outputs.size(), 1u);
    const std::string workspace = fs::weakly_canonical(fixture.workspace()).string();
    const std::string output = fmt::format(fmt::runtime(row.output), workspace);
    EXPECT_EQ(result.outputs[0], output);
    std::vector<std::string> said;
    for (const auto& entry : logs.entries()) {
      if (entry.message.find(kFailure) != std::string::npos) said.push_back(entry.message);
    }
    ASSERT_EQ(said.size(), row.logged ? 1u : 0u) << "logged once";
    if (row.logged) {
      EXPECT_NE(said[0].find(output), std::string::npos) << said[0];
    }
  }
}

// In an untrusted workspace the daemon refuses `check` as it refuses the shell: the floor's
// denial, so three of them end the run.
TEST_F(OutcomeCountingRun, CheckInAnUntrustedWorkspaceIsDeniedByTheBuiltDaemon) {
  start(Road::BuiltAndEnclosed);
  std::vector<std::string> actions;
  for (int i = 0; i < 4; ++i) actions.push_back(invocation("check", {{"cmd", fmt::format("touch ran{}", i)}}));
  const RunResult result = run(std::move(actions));
  SCOPED_TRACE(result.trace());
  EXPECT_EQ(result.states, (std::vector<std::string>{"Failed", "Failed", "Failed"}));
  ASSERT_FALSE(result.outputs.empty());
  EXPECT_TRUE(result.outputs[0].starts_with(
      "denied: this directory isn't trusted \u2014 'check' (a mutating action) is unavailable in the sandbox."))
      << result.outputs[0];
  EXPECT_EQ(result.outcome.reason, TerminalReason{(TerminalReason::StuckState{StuckKind::DenialSpiral, "check", 3})});
  EXPECT_FALSE(fs::exists(fx.workspace() / "ran0"));
}

}  // namespace
}  // namespace corvane::agent
