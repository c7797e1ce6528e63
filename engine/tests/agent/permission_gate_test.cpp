#include "agent/gates/permission_gate.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "agent/action_descriptor.h"
#include "agent/approver.h"
#include "agent/run_events.h"
#include "agent/tool_context.h"
#include "config/trust_store.h"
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
  context.trusted = true;
  struct Case {
    std::optional<std::string> floor_mode;
    std::string command;
    std::uint8_t mode;
    gates::PermissionVerdict expected;
  };
  const Case cases[] = {
      {std::nullopt, "npm install", kPermissionAuto, gates::PermissionVerdict::Allow},
      {std::nullopt, "rm -rf build", kPermissionAuto, gates::PermissionVerdict::Ask},
      {"enforce", "rm -rf build", kPermissionAuto, gates::PermissionVerdict::Ask},
      {"observe", "rm -rf build", kPermissionAuto, gates::PermissionVerdict::Allow},
      {"off", "rm -rf build", kPermissionAuto, gates::PermissionVerdict::Allow},
      {std::nullopt, "ls -la", kPermissionAsk, gates::PermissionVerdict::Allow},
      {std::nullopt, "npm install", kPermissionAsk, gates::PermissionVerdict::Ask},
  };
  for (const Case& c : cases) {
    ScopedEnv floor_mode("CORVANE_FLOOR_MODE", c.floor_mode);
    EXPECT_EQ(gates::check_tool_permission(context, "shell", c.command, c.mode), c.expected)
        << c.command << " floor " << c.floor_mode.value_or("(unset)");
  }
}

TEST_F(PermissionGateTest, ReadOnlyTurnBlocksEverythingButReading) {
  context.trusted = true;
  context.read_only_turn = true;
  EXPECT_EQ(gates::check_tool_permission(context, "glob", "*", kPermissionAuto), gates::PermissionVerdict::Allow);
  EXPECT_EQ(gates::check_tool_permission(context, "fs::write", "", kPermissionAuto), gates::PermissionVerdict::Blocked);
  EXPECT_EQ(gates::run_gate_chain(context, "fs::write", "x", false),
            action_refused("blocked: 'fs::write' is a write action and this turn is read-only. Switch to coding or "
                           "goal mode to make changes."));
  // A read cell skips the gate, except in a read-only turn.
  EXPECT_NE(gates::run_gate_chain(context, "cell.notes.search", "", true), std::nullopt);
  context.read_only_turn = false;
  EXPECT_EQ(gates::run_gate_chain(context, "cell.notes.search", "", true), std::nullopt);
}

TEST_F(PermissionGateTest, HeadlessAskNamesTheModeAndTheAllowLine) {
  context.trusted = true;
  auto refusal = gates::run_gate_chain(context, "fs::delete", "src/a.txt", false);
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
  EXPECT_EQ(context.trust_decision.load(), kTrustTrusted);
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
  EXPECT_EQ(gates::run_gate_chain(context, "fs::write", "a", false), action_denied(untrusted));
  EXPECT_EQ(gates::run_gate_chain(context, "fs::write", "b", false), action_denied(untrusted));
  EXPECT_EQ(approver->asked().size(), 1u);
  EXPECT_EQ(context.trust_decision.load(), kTrustRefused);
  EXPECT_FALSE(config::is_path_trusted(config::load_trust_store(), workspace.root().string()));
  std::string ws = workspace.root().string();
  EXPECT_EQ(notices(),
            (std::vector<std::string>{"permission: " + ws + " is not trusted — run `/trust add " + ws +
                                          "` to let the agent work here.",
                                      "permission: " + untrusted, "permission: " + untrusted}));
  // Reading needs no trust.
  EXPECT_EQ(gates::run_gate_chain(context, "read_file", "a", false), std::nullopt);
}

TEST_F(PermissionGateTest, AllowAlwaysSwitchesToAutoAndPublishesThePosture) {
  const auto& posture = *context.posture;
  context.trusted = true;
  auto approver = answering({ApprovalDecision::Deny, ApprovalDecision::ApproveSession});
  EXPECT_EQ(gates::run_gate_chain(context, "fs::write", "a", false),
            action_denied("denied by user: 'fs::write' was not run."));
  EXPECT_FALSE(posture.session_approved.load());
  EXPECT_EQ(gates::run_gate_chain(context, "fs::write", "a", false), std::nullopt);
  EXPECT_EQ(context.permission_mode.load(), kPermissionAuto);
  EXPECT_TRUE(posture.session_approved.load());
  EXPECT_TRUE(posture.workspace_trusted.load());
  // Later calls of the run are not asked.
  EXPECT_EQ(gates::run_gate_chain(context, "fs::write", "b", false), std::nullopt);
  EXPECT_EQ(approver->asked(), (std::vector<std::string>{"fs::write a", "fs::write a"}));
}

}  // namespace
}  // namespace corvane::agent
