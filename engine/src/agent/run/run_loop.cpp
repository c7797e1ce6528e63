/*
 * Carries one agent run from its first event to its final answer. The request form unpacks into
 * inputs and calls the main form, which settles the posture, then either hands the whole run to
 * the external agent or repeats driver turns until a terminal reason is set. That reason then
 * feeds, in order, the log, the loop summary and plugin event, the stop note and the finish step
 * that produces the answer. One run state passes through the turns, and its log is consumed near
 * the end, so anything counted from it must be read before that.
 */
#include "agent/run/run_loop.h"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "agent/event_log.h"
#include "agent/gates/permission_gate.h"
#include "agent/loop_strategy.h"
#include "agent/model_step/model_view.h"
#include "agent/model_step/supervisor_prompt.h"
#include "agent/records/checkpoint_journal.h"
#include "agent/records/durable_run.h"
#include "agent/run/external_agent.h"
#include "agent/run/finish.h"
#include "agent/run/loop_request.h"
#include "agent/run_state.h"
#include "agent/stop_signal.h"
#include "agent/tool_context.h"
#include "core/decimal_number.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/journal/journal_feeds.h"
#include "invocation/plugins/loop_turn_event.h"
#include "llm/client.h"
#include "routing/model_caps.h"
#include "runtime/task_context.h"

namespace corvane::agent::run {
namespace {

// Dereferences `context.events` unchecked, so the context must carry a sink even when nobody
// listens.
void send_event(const AgentToolContext& context, RunEvent::Kind event) { context.events->send(RunEvent{std::move(event)}); }

// Without a router the answer is false and the run stays in the step loop.
bool uses_external_agent(const AgentToolContext& context) {
  return context.router && context.router->routes_to_external_cli(context.model);
}

template <typename Variant>
std::uint32_t count_events(const EventLog& log) {
  std::uint32_t n = 0;
  for (const auto& entry : log.events) n += std::holds_alternative<Variant>(entry.event) ? 1 : 0;
  return n;
}

}  // namespace

std::uint64_t turn_deadline_ms() {
  return env_number_setting<std::uint64_t>(
      "CORVANE_TURN_DEADLINE_MS", 0, "a whole number of milliseconds",
      [](std::string_view raw) -> std::optional<std::uint64_t> {
        // Blanks around the number are allowed here, unlike the other count settings.
        if (!is_valid_utf8(raw)) return std::nullopt;
        // For example, " +1500 " trims to "+1500", loses its sign and parses as 1500.
        std::string_view text = trim_unicode(raw);
        // An all-blank value is accepted as 0, which turns the deadline off.
        if (text.empty()) return 0;
        // Only one sign is dropped: "++5" reaches the parser as "+5".
        if (text.starts_with('+')) text.remove_prefix(1);
        return parse_decimal_u64(text);
      });
}

// `std::visit` needs an overload for each alternative, so a new terminal reason does not compile
// until its wording, or its lack of one, is decided here.
std::optional<std::string> stop_note_for(const TerminalReason& reason) {
  struct Note {
    std::optional<std::string> operator()(const TerminalReason::NormalCompletion&) const { return std::nullopt; }
    std::optional<std::string> operator()(const TerminalReason::UnrecoverableError&) const { return std::nullopt; }
    std::optional<std::string> operator()(const TerminalReason::MaxTurns&) const {
      return "ran out of steps before finishing";
    }
    std::optional<std::string> operator()(const TerminalReason::BudgetExhausted& r) const {
      return fmt::format("the run's budget was used up ({})", r.detail);
    }
    std::optional<std::string> operator()(const TerminalReason::DeadlineExceeded& r) const {
      return fmt::format("the turn deadline was reached ({})", r.detail);
    }
    std::optional<std::string> operator()(const TerminalReason::UserAbort&) const {
      return "it was stopped at the user's request";
    }
    std::optional<std::string> operator()(const TerminalReason::StuckState& r) const {
      // A `FailureStreak` on a tool named `grep` with count 3 gives "the loop guard stopped 'grep'
      // after 3 failures in a row".
      switch (r.kind) {
        case StuckKind::IdenticalCalls:
          return fmt::format("the loop guard stopped '{}' after {} identical attempts", r.tool, r.count);
        case StuckKind::FailureStreak:
          return fmt::format("the loop guard stopped '{}' after {} failures in a row", r.tool, r.count);
        case StuckKind::DenialSpiral:
          return fmt::format("the loop guard stopped '{}' after {} denied attempts", r.tool, r.count);
      }
      return std::nullopt;
    }
    std::optional<std::string> operator()(const TerminalReason::PolicyDenied& r) const {
      return fmt::format("a policy denied '{}' ({})", r.tool, r.reason);
    }
    std::optional<std::string> operator()(const TerminalReason::HumanApprovalRequired& r) const {
      return fmt::format("'{}' is waiting for approval", r.tool);
    }
  };
  return std::visit(Note{}, reason.reason);
}

Result<LoopOutcome> run_agent_loop(std::vector<threads::ChatMessage> history, AgentToolContext& context,
                                  const std::string& system_prompt, const StopSignal& stop, AgentStepDriver& driver) {
  send_event(context, RunEvent::Started{});
  context.clear_provenance();
  // Must come before the two scopes below: one takes its run id from `context.posture`, the other
  // stores that posture in the task context.
  gates::settle_run_posture(context);
  const gates::RunGrantsScope run_grants(context.posture->run_id());
  // Both scopes are locals of the whole function, so they cover the external agent, the turns and
  // the finish step, and end on every return.
  const runtime::TaskContextScope posture_scope(
      runtime::current_task_context_with([&](runtime::TaskContext& task) { task.run_posture = context.posture; }));
  // This branch returns before any run state exists, so it writes no loop summary, sends no plugin
  // event and skips the finish step.
  if (uses_external_agent(context)) {
    // The external agent reports only its answer: a run it answered completed normally.
    auto answer = run_external_agent(history, context, stop);
    if (!answer) return fail(std::move(answer).error());
    return LoopOutcome{std::move(*answer), TerminalReason{TerminalReason::NormalCompletion{}}};
  }

  send_event(context, RunEvent::Status{"orchestrating", "Deciding tools"});
  // The task text and the default context are both read from `history`, so they must be taken
  // before it is moved into the log.
  std::string task = model_step::latest_user_text(history);
  std::shared_ptr<records::CheckpointJournal> checkpoints;
  if (context.open_checkpoints) {
    checkpoints = std::make_shared<records::CheckpointJournal>(
        records::open_checkpoint_journal(records::checkpoints_dir(), context.workspace));
  }
  const std::optional<model_step::SupervisorPrompt> built =
      model_step::plan_with_default_context(context, system_prompt, history);
  RunState state = new_run_state(EventLog{std::move(history), {}}, checkpoints, stop);
  const LoopStrategy strategy = select_loop_strategy(context);
  std::unique_ptr<records::DurableRunState> durable;
  if (strategy == LoopStrategy::Durable) durable = records::new_durable_run_state(context, strategy);
  const std::uint64_t deadline = turn_deadline_ms();
  // The clock starts after the default context is built, so that preparation does not count
  // against the deadline.
  const auto started = std::chrono::steady_clock::now();

  const RunInput input{context, system_prompt, built};
  std::optional<TerminalReason> terminal;
  for (std::uint32_t turn = 1; !terminal; ++turn) {
    if (deadline != 0) {
      std::uint64_t elapsed = whole_ms_since(started);
      // Tested only before a turn starts, so this check does not cut a running turn short. With a
      // deadline of 60000, an elapsed 59999 still starts a turn and 60000 does not.
      if (elapsed >= deadline) {
        terminal = TerminalReason{TerminalReason::DeadlineExceeded{
            fmt::format("{}ms ≥ {}ms turn deadline", elapsed, deadline)}};
        break;
      }
    }
    // In production the driver is `agent_step_driver()` (`agent/run/agent_step.cpp`): the model
    // call, then the action its reply names.
    StepOutcome outcome = durable ? records::durable_step(
                                        *durable, [&](RunState& s) { return driver.drive_turn(input, s); }, state)
                                  : driver.drive_turn(input, state);
    // The turn's own ending wins over the turn limit: if turn 28 completes normally, that reason
    // stands, and only a turn 28 that would go on becomes `MaxTurns`.
    if (auto* ended = std::get_if<StepOutcome::Terminal>(&outcome.outcome)) {
      terminal = ended->reason;
    } else if (auto* failed = std::get_if<StepOutcome::Failed>(&outcome.outcome)) {
      terminal = TerminalReason{TerminalReason::UnrecoverableError{failed->error.display()}};
    } else if (turn >= kMaxTurns) {
      terminal = TerminalReason{TerminalReason::MaxTurns{}};
    }
  }
  // `terminal` is set on both ways out of the loop: the condition waits for it, and the `break`
  // follows its assignment.
  append_log_event(state.log, LogEvent{LogEvent::Terminal{*terminal}});

  // Nested runs and runs without a thread record no summary and send no plugin event.
  if (context.depth == 0 && context.thread_id) {
    bool remote = uses_external_agent(context);
    invocation::journal::journal_record_loop_summary(
        *context.thread_id, loop_strategy_name(strategy), context.model, count_events<LogEvent::Agent>(state.log),
        state.stats.tool_calls, count_events<LogEvent::Condenser>(state.log), terminal->name(),
        routing::model_band_name(routing::classify_model_band(context.model, remote)));
    if (context.plugins) {
      invocation::plugins::emit_loop_turn_plugin_event(*context.plugins, *context.thread_id,
                                                       loop_strategy_name(strategy), terminal->name());
    } else {
      invocation::plugins::emit_loop_turn_plugin_event(*invocation::gateway::global_gateway()->plugin_table(),
                                                       *context.thread_id, loop_strategy_name(strategy),
                                                       terminal->name());
    }
  }

  std::optional<std::string> failure_text;
  std::optional<std::string> note = stop_note_for(*terminal);
  if (auto* error = std::get_if<TerminalReason::UnrecoverableError>(&terminal->reason)) {
    send_event(context, RunEvent::Failed{error->message});
    // A failure is returned as an error only if no tool was called and no path written. After even
    // one tool call the run goes on to finish, with the message in `failure_text`.
    if (state.stats.tool_calls == 0 && state.written_paths.empty()) {
      return fail(EngineError::internal(error->message));
    }
    failure_text = error->message;
  } else if (std::holds_alternative<TerminalReason::MaxTurns>(terminal->reason) && state.stats.tool_calls > 0 &&
             !state.stop.stop_requested()) {
    // Offered only if the run called some tool and has not been asked to stop.
    send_event(context, RunEvent::Notice{"more_work", "More steps remain — continue?"});
  }

  FinishInputs finish;
  // The log is done with: the run ends here.
  finish.messages = model_step::build_model_messages(std::move(state.log));
  finish.system_prompt = system_prompt;
  finish.task = std::move(task);
  finish.tool_calls = state.stats.tool_calls;
  finish.files_written = state.written_paths;
  finish.tool_results = state.tool_results;
  finish.action_labels = state.action_labels;
  finish.episode_actions = state.episode_actions;
  finish.skill_use = state.skill_use;
  finish.stats = state.stats;
  finish.verify_report = state.verify_report;
  finish.failure_text = std::move(failure_text);
  finish.stop_note = std::move(note);
  finish.stop = stop;
  // The report is still readable because `finish` was given a copy of the shared handle.
  const bool code_fails = failing_code_note(state.verify_report.get()).has_value();
  std::string answer = finish_run(std::move(finish), context);
  return LoopOutcome{std::move(answer), std::move(*terminal), code_fails};
}

Result<LoopOutcome> run_agent_loop(AgentLoopRequest request, AgentStepDriver& driver) {
  AgentLoopInputs inputs = agent_loop_inputs(std::move(request));
  // The context, prompt and stop signal go by reference; the local `inputs` keeps them alive until
  // the run returns.
  return run_agent_loop(std::move(inputs.history), *inputs.context, inputs.system_prompt, inputs.stop, driver);
}

}  // namespace corvane::agent::run
