#include "agent/gates/permission_gate.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/action_descriptor.h"
#include "agent/approver.h"
#include "agent/run_events.h"
#include "agent/tool_context.h"
#include "agent/actions/child_run.h"
#include "config/data_dirs.h"
#include "config/trust_store.h"
#include "platform/atomic_file.h"
#include "core/seams.h"
#include "support/recording_event_sink.h"
#include "support/scripted_approver.h"
#include "support/temp_workspace.h"

namespace corvane::agent {
namespace {

using corvane::testing::ScriptedApprover;
using corvane::testing::TempWorkspace;

struct PermissionGateTest : ::testing::Test {
  TempWorkspace workspace;
  AgentToolContext context;
  std::shared_ptr<corvane::testing::RecordingEventSink> events = std::make_shared<corvane::testing::RecordingEventSink>();
  ScopedEnv floor{"CORVANE_FLOOR_MODE", std::nullopt};

  PermissionGateTest() {
    context.workspace = workspace.root();
    context.events = events;
  }
  // The gate notices sent so far, as "{source}: {message}".
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& notice : events->of<RunEvent::Notice>()) out.push_back(notice.source + ": " + notice.message);
    return out;
  }
  std::shared_ptr<ScriptedApprover> answering(std::vector<ApprovalDecision> answers) {
    auto approver = std::make_shared<ScriptedApprover>(std::move(answers));
    context.approver = approver;
    return approver;
  }
};

TEST_F(PermissionGateTest, AutoModeAndTrustedShellMeetTheEnforcingFloor) {
  context.posture->trust_workspace();
  struct Case {
    std::optional<std::string> floor_mode;
    std::string command;
    runtime::PermissionMode mode;
    gates::PermissionVerdict expected;
  };
  const Case cases[] = {
      {std::nullopt, "npm install", runtime::PermissionMode::Auto, gates::PermissionVerdict::Allow},
      {std::nullopt, "rm -rf build", runtime::PermissionMode::Auto, gates::PermissionVerdict::Ask},
      {"enforce", "rm -rf build", runtime::PermissionMode::Auto, gates::PermissionVerdict::Ask},
      {"observe", "rm -rf build", runtime::PermissionMode::Auto, gates::PermissionVerdict::Allow},
      {"off", "rm -rf build", runtime::PermissionMode::Auto, gates::PermissionVerdict::Allow},
      {std::nullopt, "ls -la", runtime::PermissionMode::Ask, gates::PermissionVerdict::Allow},
      {std::nullopt, "npm install", runtime::PermissionMode::Ask, gates::PermissionVerdict::Ask},
  };
  for (const Case& c : cases) {
    ScopedEnv floor_mode("CORVANE_FLOOR_MODE", c.floor_mode);
    context.posture = std::make_shared<runtime::RunPosture>(c.mode, true);
    EXPECT_EQ(gates::check_tool_permission(context, "shell", c.command), c.expected)
        << c.command << " floor " << c.floor_mode.value_or("(unset)");
  }
}

TEST_F(PermissionGateTest, ReadOnlyTurnBlocksEverythingButReading) {
  context.posture->trust_workspace();
  context.read_only_turn = true;
  EXPECT_EQ(gates::check_tool_permission(context, "glob", "*"), gates::PermissionVerdict::Allow);
  EXPECT_EQ(gates::check_tool_permission(context, "fs::write", ""), gates::PermissionVerdict::Blocked);
  EXPECT_EQ(gates::pass_extension_tool_gate(context, "fs::write", "x", false),
            action_refused("blocked: 'fs::write' is a write action and this turn is read-only. Switch to coding or "
                           "goal mode to make changes."));
  // A read cell skips the gate, except in a read-only turn.
  EXPECT_NE(gates::pass_extension_tool_gate(context, "cell.notes.search", "", true), std::nullopt);
  context.read_only_turn = false;
  EXPECT_EQ(gates::pass_extension_tool_gate(context, "cell.notes.search", "", true), std::nullopt);
}

TEST_F(PermissionGateTest, HeadlessAskNamesTheModeAndTheAllowLine) {
  context.posture->trust_workspace();
  auto refusal = gates::pass_extension_tool_gate(context, "fs::delete", "src/a.txt", false);
  const std::string expected =
      "blocked: 'fs::delete' needs your approval (permission mode 'ask'). Switch to auto (⌃P) or pre-allow with "
      "`/trust allow fs::delete src/a.txt`.";
  EXPECT_EQ(refusal, (ActionOutcome{expected, ActionStatus::NeedsApproval, std::nullopt}));
  EXPECT_EQ(notices(), std::vector<std::string>{"permission: " + expected});
}

TEST_F(PermissionGateTest, UntrustedWriteAsksForTrustOnceAndRemembersConsent) {
  auto approver = answering({ApprovalDecision::Approve});
  EXPECT_TRUE(gates::prompt_directory_trust(context, "write_file"));
  EXPECT_EQ(approver->asked(), std::vector<std::string>{"trust " + workspace.root().string()});
  EXPECT_TRUE(config::is_path_trusted(config::load_trust_store(), workspace.root().string()));
  EXPECT_EQ(context.posture->trust_decision(), runtime::TrustDecision::Trusted);
  EXPECT_EQ(notices(), std::vector<std::string>{"permission: Trusted " + workspace.root().string() +
                                                         " — the agent can read, write and run here."});
  // A later run finds the directory in the trust store and does not ask.
  AgentToolContext later;
  later.workspace = workspace.root();
  later.approver = std::make_shared<ScriptedApprover>(std::vector<ApprovalDecision>{});
  EXPECT_TRUE(gates::prompt_directory_trust(later, "shell"));
  EXPECT_TRUE(std::static_pointer_cast<ScriptedApprover>(later.approver)->asked().empty());
}

TEST_F(PermissionGateTest, RefusedTrustIsNotAskedTwice) {
  auto approver = answering({ApprovalDecision::Deny, ApprovalDecision::Approve});
  const std::string untrusted =
      "blocked: 'fs::write' can't run — this directory isn't trusted. Run `/trust add` to allow edits and commands "
      "here.";
  EXPECT_EQ(gates::pass_extension_tool_gate(context, "fs::write", "a", false), action_denied(untrusted));
  EXPECT_EQ(gates::pass_extension_tool_gate(context, "fs::write", "b", false), action_denied(untrusted));
  EXPECT_EQ(approver->asked().size(), 1u);
  EXPECT_EQ(context.posture->trust_decision(), runtime::TrustDecision::Refused);
  EXPECT_FALSE(config::is_path_trusted(config::load_trust_store(), workspace.root().string()));
  std::string ws = workspace.root().string();
  EXPECT_EQ(notices(),
            (std::vector<std::string>{"permission: " + ws + " is not trusted — run `/trust add " + ws +
                                          "` to let the agent work here.",
                                      "permission: " + untrusted, "permission: " + untrusted}));
  // Reading needs no trust.
  EXPECT_EQ(gates::pass_extension_tool_gate(context, "read_file", "a", false), std::nullopt);
}

TEST_F(PermissionGateTest, AllowAlwaysSwitchesTheRunsPostureToAuto) {
  const auto& posture = *context.posture;
  context.posture->trust_workspace();
  auto approver = answering({ApprovalDecision::Deny, ApprovalDecision::ApproveSession});
  EXPECT_EQ(gates::pass_extension_tool_gate(context, "fs::write", "a", false),
            action_denied("denied by user: 'fs::write' was not run."));
  EXPECT_FALSE(posture.session_approved());
  EXPECT_EQ(gates::pass_extension_tool_gate(context, "fs::write", "a", false), std::nullopt);
  EXPECT_EQ(context.posture->mode(), runtime::PermissionMode::Auto);
  EXPECT_TRUE(posture.session_approved());
  EXPECT_TRUE(posture.workspace_trusted());
  // Later calls of the run are not asked.
  EXPECT_EQ(gates::pass_extension_tool_gate(context, "fs::write", "b", false), std::nullopt);
  EXPECT_EQ(approver->asked(), (std::vector<std::string>{"fs::write a", "fs::write a"}));
}

// A folder in the trust store is trusted from the run's start: in ask mode the allowlist then
// decides between allow and ask (a "no" keeps the call from running), and in auto mode the
// call runs. Before, the run started untrusted, the verdict was "blocked" and the directory
// question found the folder in the trust store and let every command through unasked.
TEST_F(PermissionGateTest, InATrustedFolderAskModeAsksWhatNoRuleAllows) {
  auto store = config::load_trust_store();
  config::add_trusted_dir(store, workspace.root().string());
  ASSERT_TRUE(config::save_trust_store(store));
  ASSERT_TRUE(platform::write_file_atomic(config::resolve_home_dir() / "allow.json",
                                          R"({"rules":[{"tool":"shell","pattern":"make test"}]})"));
  struct Row {
    runtime::PermissionMode mode;
    std::string tool;
    std::string arguments;
    bool asked;
    bool runs;
  };
  const Row rows[] = {
      {runtime::PermissionMode::Ask, "shell", "touch x", true, false},
      {runtime::PermissionMode::Ask, "shell", "echo a > redir.txt", true, false},
      {runtime::PermissionMode::Ask, "shell", "ls; touch semi.txt", true, false},
      {runtime::PermissionMode::Ask, "shell", "echo $(touch subst.txt)", true, false},
      {runtime::PermissionMode::Ask, "shell", "rm -rf keep", true, false},
      {runtime::PermissionMode::Ask, "write_file", "notes.txt", true, false},
      {runtime::PermissionMode::Ask, "shell", "ls", false, true},
      {runtime::PermissionMode::Ask, "shell", "make test", false, true},
      {runtime::PermissionMode::Auto, "shell", "touch x", false, true},
      {runtime::PermissionMode::Auto, "write_file", "notes.txt", false, true},
      // The enforcing floor still asks for a destructive call in auto mode.
      {runtime::PermissionMode::Auto, "shell", "rm -rf keep", true, false},
  };
  for (const Row& row : rows) {
    AgentToolContext run;
    run.workspace = workspace.root();
    run.posture = std::make_shared<runtime::RunPosture>(row.mode);
    auto approver = std::make_shared<ScriptedApprover>(std::vector<ApprovalDecision>{ApprovalDecision::Deny});
    run.approver = approver;
    gates::settle_run_posture(run);
    EXPECT_TRUE(run.posture->workspace_trusted()) << "the worker calls of the run are admitted as trusted";
    const gates::PermissionPass pass = gates::pass_permission_gate(run, row.tool, row.arguments, std::nullopt);
    const std::string name = row.tool + " " + row.arguments + (row.mode == runtime::PermissionMode::Auto ? " (auto)" : " (ask)");
    EXPECT_EQ(!pass.refusal, row.runs) << name;
    EXPECT_EQ(approver->asked().size(), row.asked ? 1u : 0u) << name << ": " << ::testing::PrintToString(approver->asked());
    if (row.asked) {
      EXPECT_TRUE(approver->asked()[0].ends_with(" " + row.arguments)) << "the call itself is asked";
    }
  }
}

// Trust given during the run makes the run trusted from then on: the next command that no
// rule allows is asked like any in a trusted folder, and the run's workspace posture says so.
TEST_F(PermissionGateTest, TrustGivenDuringTheRunTurnsTheRunTrusted) {
  auto approver = answering({ApprovalDecision::Approve, ApprovalDecision::Deny});
  gates::settle_run_posture(context);
  EXPECT_FALSE(context.posture->workspace_trusted());
  EXPECT_FALSE(gates::pass_permission_gate(context, "write_file", "a.txt", std::nullopt).refusal) << "trusted: runs";
  EXPECT_TRUE(context.posture->workspace_trusted());
  EXPECT_TRUE(gates::pass_permission_gate(context, "shell", "touch b", std::nullopt).refusal);
  EXPECT_EQ(approver->asked(), (std::vector<std::string>{"trust " + workspace.root().string(), "run touch b"}));
}

// Every run of a turn shares the one answer to the trust question: a sub-agent or delegate of
// a run whose user said no is not asked again, and one whose user said yes starts trusted.
TEST_F(PermissionGateTest, AChildRunTakesTheTurnsTrustDecision) {
  for (ApprovalDecision answer : {ApprovalDecision::Deny, ApprovalDecision::Approve}) {
    AgentToolContext parent;
    parent.workspace = workspace.root() / (answer == ApprovalDecision::Deny ? "refused" : "trusted");
    std::filesystem::create_directories(parent.workspace);
    auto approver = std::make_shared<ScriptedApprover>(std::vector<ApprovalDecision>{answer});
    parent.approver = approver;
    parent.posture->approve_session();
    const bool trusted = gates::prompt_directory_trust(parent, "write_file");
    auto child = actions::derive_child_request(parent, parent.posture->mode());
    gates::settle_run_posture(*child);
    EXPECT_EQ(gates::prompt_directory_trust(*child, "shell"), trusted);
    EXPECT_EQ(child->posture->workspace_trusted(), trusted);
    EXPECT_EQ(child->posture->mode(), runtime::PermissionMode::Auto) << "the parent's mode";
    EXPECT_EQ(approver->asked().size(), 1u) << "asked once for the turn";
  }
}

// Sibling sub-agents of one step share the turn's one question: a run that finds it on screen
// waits for the answer instead of asking again.
TEST_F(PermissionGateTest, SiblingsWaitForTheOneTrustQuestion) {
  struct HeldApprover final : Approver {
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    bool released = false;
    ApprovalDecision ask(const ActionDescriptor&, const std::optional<std::string>&, std::stop_token) override {
      std::unique_lock lock(mutex);
      ++asked;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return ApprovalDecision::Approve;
    }
  };
  auto approver = std::make_shared<HeldApprover>();
  context.approver = approver;
  auto sibling = actions::derive_child_request(context, runtime::PermissionMode::Ask);
  bool first = false;
  bool second = false;
  std::thread asking([&] { first = gates::prompt_directory_trust(context, "write_file"); });
  {
    std::unique_lock lock(approver->mutex);
    approver->changed.wait(lock, [&] { return approver->asked == 1; });
  }
  std::thread waiting([&] { second = gates::prompt_directory_trust(*sibling, "shell"); });
  {
    std::lock_guard lock(approver->mutex);
    approver->released = true;
  }
  approver->changed.notify_all();
  asking.join();
  waiting.join();
  EXPECT_TRUE(first && second);
  EXPECT_EQ(approver->asked, 1);
  EXPECT_TRUE(sibling->posture->workspace_trusted());
}

}  // namespace
}  // namespace corvane::agent
