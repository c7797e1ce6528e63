/*
 * Pins the run-level records of the agent: choosing a loop strategy, the tool context of a run,
 * terminal reasons, run state, stop signalling and recorded events. The table tests loop over rows
 * of input and expected output, so a new spelling or rule is a new row; the others take one object
 * through a sequence of calls where order matters. The stop tests connect one sender to signals,
 * their copies, a model cancel handle and a waiting thread, and check what reaches them when the
 * sender asks for a stop or is destroyed. Tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "agent/loop_strategy.h"
#include "agent/run_state.h"
#include "agent/stop_signal.h"
#include "agent/terminal_reason.h"
#include "agent/tool_context.h"
#include "support/recording_event_sink.h"

namespace corvane::agent {
namespace {

// Blanks around the name, letter case and underscores are forgiven, but the whole name has to
// match. "react-ish" and "re act" give nullopt instead of the nearest strategy, so a misspelling
// never picks one by accident.
TEST(LoopStrategy, ParsesTheFiveNamesLeniently) {
  struct Row {
    std::string text;
    std::optional<LoopStrategy> expected;
  };
  const std::vector<Row> rows = {
      {"react", LoopStrategy::React},
      {"  REACT \t", LoopStrategy::React},
      {"Plan_Execute_Replan", LoopStrategy::PlanExecuteReplan},
      {"orchestrator_worker", LoopStrategy::OrchestratorWorker},
      {"Reflection", LoopStrategy::Reflection},
      {"durable", LoopStrategy::Durable},
      {"react-ish", std::nullopt},
      {"re act", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_loop_strategy(row.text), row.expected) << row.text;
}

// Each strategy has two spellings, and both are literal here because a changed one would no longer
// match text already reported or stored.
TEST(LoopStrategy, NamesAsReportedAndStored) {
  const std::vector<std::tuple<LoopStrategy, std::string, std::string>> rows = {
      {LoopStrategy::React, "react", "React"},
      {LoopStrategy::Reflection, "reflection", "Reflection"},
      {LoopStrategy::PlanExecuteReplan, "plan-execute-replan", "PlanExecuteReplan"},
      {LoopStrategy::OrchestratorWorker, "orchestrator-worker", "OrchestratorWorker"},
      {LoopStrategy::Durable, "durable", "Durable"},
  };
  for (const auto& [strategy, name, stored] : rows) {
    EXPECT_EQ(loop_strategy_name(strategy), name);
    EXPECT_EQ(loop_strategy_stored_name(strategy), stored);
    // The reported name has to parse back to its own strategy. This also covers the hyphenated
    // "plan-execute-replan", which the lenient table has only with underscores.
    EXPECT_EQ(parse_loop_strategy(name), strategy);
  }
}

// The requested strategy is tried first, then the default, then the mode. The first two count only
// if they parse and the allowed list admits them: "durable" with default "react" and list
// {"react"} falls through to React. The mode step ignores the list, so "delegator" gives
// OrchestratorWorker even when only "react" is allowed.
TEST(LoopStrategy, SelectionRuleTable) {
  struct Row {
    std::string label;
    std::optional<std::string> strategy;
    std::optional<std::string> default_strategy;
    // Unlike strategy names, modes are matched exactly: "goal" gives PlanExecuteReplan, while
    // "Goal" is treated like an absent mode and gives React.
    std::optional<std::string> mode;
    // Entries are parsed before they are compared, and those that fail are dropped. A list with
    // nothing left restricts nothing, so {"nope", "x"} still lets "durable" through.
    std::vector<std::string> allowed;
    LoopStrategy expected;
  };
  const std::vector<Row> rows = {
      {"capitals and underscores", "Plan_Execute_Replan", {}, {}, {}, LoopStrategy::PlanExecuteReplan},
      {"blanks around", " REACT ", {}, "goal", {}, LoopStrategy::React},
      {"anything added is ignored", "react-ish", {}, "goal", {}, LoopStrategy::PlanExecuteReplan},
      {"refused by the allowed list, default taken", "durable", "react", {}, {"react"}, LoopStrategy::React},
      {"neither usable, mode decides over the list", "durable", "reflection", "delegator", {"react"},
       LoopStrategy::OrchestratorWorker},
      {"unparsable allowed names count as none", "durable", {}, {}, {"nope", "x"}, LoopStrategy::Durable},
      {"allowed compared after parsing", "durable", {}, {}, {" DURABLE "}, LoopStrategy::Durable},
      {"mode absent is chat", {}, {}, {}, {}, LoopStrategy::React},
      {"goal", {}, {}, "goal", {}, LoopStrategy::PlanExecuteReplan},
      {"orchestrator", {}, {}, "orchestrator", {}, LoopStrategy::PlanExecuteReplan},
      {"mode compared exactly", {}, {}, "Goal", {}, LoopStrategy::React},
      {"delegator", {}, {}, "delegator", {}, LoopStrategy::OrchestratorWorker},
  };
  for (const auto& row : rows) {
    AgentToolContext context;
    context.strategy = row.strategy;
    context.default_strategy = row.default_strategy;
    context.mode = row.mode;
    context.allowed_strategies = row.allowed;
    EXPECT_EQ(select_loop_strategy(context), row.expected) << row.label;
  }
}

// Two entries are duplicates only if source and kind both agree, so search("a") and mcp("a") stay
// side by side. Entries keep the order in which they were first recorded.
TEST(RunContext, ProvenanceIsASetBySourceAndKind) {
  using invocation::Provenance;
  AgentToolContext context;
  const std::vector<Provenance> first = {Provenance::search("a"), Provenance::search("a"), Provenance::user()};
  record_provenance(context, first);
  EXPECT_EQ(context.provenance(), (std::vector<Provenance>{Provenance::search("a"), Provenance::user()}));
  // The second batch repeats user(), which is already held, so three recorded entries add only two
  // and the list grows from two to four.
  const std::vector<Provenance> second = {Provenance::user(), Provenance::mcp("a"), Provenance::search("b")};
  record_provenance(context, second);
  EXPECT_EQ(context.provenance(), (std::vector<Provenance>{Provenance::search("a"), Provenance::user(),
                                                           Provenance::mcp("a"), Provenance::search("b")}));
  context.clear_provenance();
  EXPECT_TRUE(context.provenance().empty());
}

TEST(RunContext, StartsWithADiscardingSinkAndAskMode) {
  AgentToolContext context;
  // A null sink has to end the test here, because the next statement calls through the pointer.
  ASSERT_NE(context.events, nullptr);
  // A new context must accept events before a real sink is installed; the check is simply that
  // this call returns.
  context.events->send({RunEvent::Started{}});
  EXPECT_EQ(context.posture->mode(), runtime::PermissionMode::Ask);
  EXPECT_EQ(context.posture->trust_decision(), runtime::TrustDecision::NotAsked);
  const std::vector<std::string> ids = {"p1", "p2"};
  context.add_recalled_pattern_ids(ids);
  // Taking the ids hands them over and empties the list, so the same ids are not delivered twice.
  EXPECT_EQ(context.take_recalled_pattern_ids(), ids);
  EXPECT_TRUE(context.recalled_pattern_ids().empty());
}

// A reason's code and names depend on its alternative and not on the details it carries. The
// numbers 0 to 8 are spelled out, so reordering the alternatives cannot silently renumber them.
TEST(TerminalReason, CodesNamesAndStoredNames) {
  const std::vector<std::tuple<TerminalReason, int, std::string, std::string>> rows = {
      {{TerminalReason::NormalCompletion{}}, 0, "normal_completion", "NormalCompletion"},
      {{TerminalReason::MaxTurns{}}, 1, "max_turns", "MaxTurns"},
      {{TerminalReason::BudgetExhausted{"x"}}, 2, "budget_exhausted", "BudgetExhausted"},
      {{TerminalReason::DeadlineExceeded{"x"}}, 3, "deadline_exceeded", "DeadlineExceeded"},
      {{TerminalReason::UserAbort{}}, 4, "user_abort", "UserAbort"},
      {{TerminalReason::StuckState{StuckKind::DenialSpiral, "shell", 3}}, 5, "stuck_state", "StuckState"},
      {{TerminalReason::PolicyDenied{"t", "r"}}, 6, "policy_denied", "PolicyDenied"},
      {{TerminalReason::HumanApprovalRequired{"t", "p"}}, 7, "human_approval_required", "HumanApprovalRequired"},
      {{TerminalReason::UnrecoverableError{"m"}}, 8, "unrecoverable_error", "UnrecoverableError"},
  };
  for (const auto& [reason, code, name, stored] : rows) {
    EXPECT_EQ(reason.code(), code);
    EXPECT_EQ(reason.name(), name);
    EXPECT_EQ(reason.stored_name(), stored);
  }
  EXPECT_EQ(stuck_kind_name(StuckKind::FailureStreak), "FailureStreak");
  EXPECT_TRUE(StepOutcome::go_on().is_continue());
  EXPECT_FALSE(StepOutcome::failed(EngineError::ai("x")).is_continue());
}

TEST(RunState, NewStateHoldsWhatItWasGivenAndNothingElse) {
  EventLog log;
  log.seed.push_back(new_chat_message("user", "build it"));
  StopSender sender;
  // The state keeps a live signal, not a snapshot: it reads false just below and true once the
  // sender asks for a stop, with no further call on the state.
  RunState state = new_run_state(log, nullptr, sender.signal());
  EXPECT_EQ(state.log, log);
  EXPECT_EQ(state.checkpoints, nullptr);
  EXPECT_FALSE(state.stop.stop_requested());
  EXPECT_EQ(state.stats.tool_calls, 0u);
  EXPECT_TRUE(state.written_paths.empty());
  EXPECT_TRUE(state.touched.empty());
  EXPECT_FALSE(state.verify_report);
  sender.request_stop();
  EXPECT_TRUE(state.stop.stop_requested());

  // The message builder leaves the id and creation time empty, so code that needs them has to fill
  // them in itself.
  const auto& seeded = state.log.seed.front();
  EXPECT_EQ(seeded.role, "user");
  EXPECT_TRUE(seeded.id.empty());
  EXPECT_TRUE(seeded.created_at.empty());
  EXPECT_TRUE(seeded.attachments.empty() && seeded.tool_calls.empty() && !seeded.model);
}

// The return value says whether the path was new. Recording "a.py" again returns false and leaves
// it in first place.
TEST(RunState, WrittenPathsKeepFirstWriteOrderWithoutDuplicates) {
  RunState state = new_run_state({}, nullptr, {});
  EXPECT_TRUE(record_written_path(state, "a.py"));
  EXPECT_TRUE(record_written_path(state, "src/b.py"));
  EXPECT_FALSE(record_written_path(state, "a.py"));
  EXPECT_EQ(state.written_paths, (std::vector<std::string>{"a.py", "src/b.py"}));
}

TEST(StopSignal, CopiesSeeTheValueAndWaitForChanges) {
  StopSender sender;
  StopSignal signal = sender.signal();
  StopSignal nested = signal;
  // The cancel handle is taken before the stop is requested, so it has to follow later changes
  // instead of copying the current value.
  auto cancel = signal.model_cancel();
  EXPECT_FALSE(signal.stop_requested());
  EXPECT_FALSE(cancel.is_cancelled());

  // The wait blocks, so it needs its own thread; std::launch::async forces one, where a deferred
  // task would not start until get(). The request may come before or after the wait begins, so the
  // wait also has to report a change that is already there.
  auto waiter = std::async(std::launch::async, [&nested] { return nested.wait_changed(); });
  sender.request_stop();
  EXPECT_EQ(waiter.get(), std::optional<bool>(true));
  EXPECT_TRUE(signal.stop_requested());
  EXPECT_TRUE(cancel.is_cancelled());
}

TEST(StopSignal, TheSenderGoingAwayEndsTheWait) {
  // The optional lets the test destroy the sender at a chosen moment while the signal lives on.
  std::optional<StopSender> sender(std::in_place);
  StopSignal signal = sender->signal();
  auto waiter = std::async(std::launch::async, [&signal] { return signal.wait_changed(); });
  sender.reset();
  // nullopt means that no sender is left to change the value, which differs from a stop: the
  // signal still reads false afterwards.
  EXPECT_EQ(waiter.get(), std::nullopt);
  EXPECT_FALSE(signal.stop_requested());
}

TEST(StopSignal, ADefaultSignalNeverStops) {
  StopSignal signal;
  EXPECT_FALSE(signal.stop_requested());
  // With no sender behind the signal, the wait has to return at once; if it blocked, this test
  // would hang.
  EXPECT_EQ(signal.wait_changed(), std::nullopt);
  EXPECT_FALSE(signal.model_cancel().is_cancelled());
}

TEST(RunEvents, RecordingSinkKeepsEventsInOrder) {
  corvane::testing::RecordingEventSink sink;
  sink.send({RunEvent::Status{"thinking", "plan"}});
  sink.send({RunEvent::Notice{"edit_guard", "read first"}});
  sink.send({RunEvent::Status{"skip", "done"}});
  // The typed query picks out one kind of event and keeps the sending order, skipping the Notice
  // between the two Status events; events() counts all three.
  EXPECT_EQ(sink.of<RunEvent::Status>(),
            (std::vector<RunEvent::Status>{{"thinking", "plan"}, {"skip", "done"}}));
  EXPECT_EQ(sink.events().size(), 3u);
}

}  // namespace
}  // namespace corvane::agent
