/*
 * Carries one turn from prompt to answer through a fixed sequence: prepare, screen, record the
 * user message, choose a path, run it. The helpers share one `Turn` value that refers to the
 * caller's context, so history appends made on a path are visible to the caller. The order
 * matters, because both the complexity assessment and the agent request expect the user message to
 * be last in the history already. Each path appends its own answer, so the code that chooses
 * between them returns the result untouched.
 */
#include "flow/turn_flow.h"

#include <optional>
#include <stop_token>
#include <utility>

#include <fmt/format.h>

#include "agent/run/run_loop.h"
#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "flow/complexity_call.h"
#include "flow/execution_flow.h"
#include "flow/flow_paths.h"
#include "flow/planned_turn.h"
#include "flow/turn_agent_request.h"
#include "flow/turn_context.h"
#include "flow/turn_preparation.h"
#include "published_config/config_selection.h"
#include "published_config/current_config.h"

namespace corvane::flow {

namespace {

constexpr std::string_view kInterpreterTarget = "corvane_engine::engine::flow_interpreter";
constexpr std::string_view kLegacyTarget = "corvane_engine::engine::legacy_fork";
constexpr std::string_view kUnreadableFlowNotice =
    "the configuration's execution flow could not be read — running the default pipeline";

// Everything one turn's paths share.
struct Turn {
  // Being a reference, it stays writable through the `const Turn&` the helpers take.
  TurnContext& context;
  std::shared_ptr<turns::TurnEventSink> sink;
  turns::TurnEventSender events;
  agent::run::AgentStepDriver& driver;
  std::stop_token stop;

  void emit(turns::TurnEvent::Kind event) const {
    // Without a sink the event is dropped and the turn goes on.
    if (sink) sink->send_turn_event(turns::TurnEvent{std::move(event)});
  }
};

TurnPreparation prepare(const Turn& turn, std::string_view prompt, const published_config::ResolvedConfig* config) {
  // With selection switched off the prompt passes through word for word, and the preamble and
  // notices keep their defaults.
  if (!env_switch_on("CORVANE_TURN_SELECTION")) {
    TurnPreparation unchanged;
    unchanged.prompt = std::string(prompt);
    return unchanged;
  }
  return prepare_turn(prompt, config, config::resolve_home_dir(), turn.context.workspace_dir, turn.stop);
}

// The newest user message before the turn's own (the history's last message).
std::optional<std::string_view> prior_user_message(const TurnContext& context) {
  const auto& history = context.history;
  // A single entry is the turn's own message, so there is nothing earlier to find.
  if (history.size() < 2) return std::nullopt;
  // Starts one past the newest entry. For user "A", assistant "B", user "C" it skips "C", passes
  // over "B" and returns "A". The view points into the history, so it must not be used after a
  // later append.
  for (auto it = history.rbegin() + 1; it != history.rend(); ++it) {
    if (it->role == "user") return std::string_view(it->content);
  }
  return std::nullopt;
}

ComplexityAssessment assess(const Turn& turn, const PlannerBlock& planner, std::string_view prompt) {
  const ComplexityGateConfig gate = planner.gate;
  return assess_request_complexity(gate, prompt, prior_user_message(turn.context), turn.stop);
}

void report_complexity(const Turn& turn, const ComplexityAssessment& assessment, std::string_view log_target) {
  // Computed once so that the event and the log line show the same percentage.
  const std::uint32_t percent = complexity_percent(assessment.score);
  turn.emit(turns::TurnEvent::Complexity{assessment.plan ? "complex" : "simple", assessment.explanation,
                                         static_cast<float>(percent)});
  log_info(log_target, fmt::format("[engine] turn complexity {}% — {} ({})", percent,
                                   assessment.plan ? "plan" : "direct", assessment.explanation));
}

Result<std::string> run_single(const Turn& turn, const TurnPreparation& preparation,
                               const turns::TurnRunOptions& options) {
  return run_single_agent_turn(preparation, options, turn.context, turn.sink, turn.events, turn.driver);
}

Result<std::string> run_planned(const Turn& turn, const TurnPreparation& preparation,
                                const turns::TurnRunOptions& options) {
  // The planner is dereferenced here, so callers must take this path only when the context has
  // one.
  return run_planned_turn(preparation, *turn.context.planner, options, turn.context, turn.sink, turn.events,
                          turn.driver);
}

// The older decision: without a gate one agent run; with one, the gate's verdict (never
// escalated) picks between that run and the goal pipeline without a preamble.
Result<std::string> run_legacy_fork(const Turn& turn, const TurnPreparation& preparation) {
  const turns::TurnRunOptions options = legacy_run_options();
  if (!turn.context.planner) return run_single(turn, preparation, options);
  const ComplexityAssessment assessment = assess(turn, *turn.context.planner, preparation.prompt);
  report_complexity(turn, assessment, kLegacyTarget);
  if (!assessment.plan) return run_single(turn, preparation, options);
  // The preparation is const and shared with the caller, so the preamble is cleared on a copy.
  TurnPreparation without_preamble = preparation;
  without_preamble.preamble.clear();
  return run_planned(turn, without_preamble, options);
}

ExecutionFlow resolve_flow(const Turn& turn, const published_config::ResolvedConfig* config) {
  // A flow already resolved on the context wins, and the configuration is then not parsed at all.
  if (turn.context.flow) return *turn.context.flow;
  if (!config) return default_execution_flow();
  auto parsed = parse_execution_flow(config->execution_flow);
  if (auto* flow = std::get_if<ExecutionFlow>(&parsed)) return std::move(*flow);
  // Only an unreadable flow is announced; any other parse result without a flow falls back to the
  // default silently.
  if (std::holds_alternative<FlowUnreadable>(parsed)) {
    turn.emit(turns::TurnEvent::Notice{"flow", std::string(kUnreadableFlowNotice)});
  }
  return default_execution_flow();
}

Result<std::string> run_gate(const Turn& turn, const ExecutionFlow& flow, const TurnPreparation& preparation,
                             const turns::TurnRunOptions& options) {
  // Escalation comes before the report, so the event and the log show the verdict the choice below
  // is based on.
  const ComplexityAssessment assessment =
      escalate_assessment(flow, assess(turn, *turn.context.planner, preparation.prompt));
  report_complexity(turn, assessment, kInterpreterTarget);
  // A verdict to plan is not enough: with planning off in the flow the turn still goes to the
  // single agent, although the verdict was reported as "complex".
  if (assessment.plan && flow.planning) return run_planned(turn, preparation, options);
  return run_single(turn, preparation, options);
}

}  // namespace

Result<std::string> run_single_agent_turn(const TurnPreparation& preparation, const turns::TurnRunOptions& options,
                                          TurnContext& context, std::shared_ptr<turns::TurnEventSink> sink,
                                          turns::TurnEventSender events, agent::run::AgentStepDriver& driver) {
  // The request copies the history here, before the answer is appended, so the run sees the
  // conversation ending with the user message.
  auto request = turn_agent_request(context, turn_system_prompt(context, preparation.preamble), options,
                                    std::move(sink), std::move(events));
  auto outcome = agent::run::run_agent_loop(std::move(request), driver);
  if (!outcome) return fail(std::move(outcome).error());
  // Copies the answer into the history first; the return below then moves the original out, so the
  // two lines cannot be swapped.
  append_assistant_message(context, outcome->answer);
  return std::move(outcome->answer);
}

Result<std::string> run_turn_flow(std::string_view prompt, TurnContext& context,
                                  std::shared_ptr<turns::TurnEventSink> sink, turns::TurnEventSender events,
                                  agent::run::AgentStepDriver& driver) {
  // The sink and sender are moved into `turn`, so everything below must reach them through it.
  const Turn turn{context, std::move(sink), std::move(events), driver, context.stop.model_cancel().token()};
  const auto cached = published_config::current_published_config();
  // Points into `cached`, which must therefore live until the function returns; null when no
  // configuration is published.
  const published_config::ResolvedConfig* config = cached ? &*cached : nullptr;

  const TurnPreparation preparation = prepare(turn, prompt, config);
  for (const auto& notice : preparation.notices) turn.emit(turns::TurnEvent::Notice{notice.source, notice.message});

  // Screens the prepared prompt, not the raw one, so text brought in by the preparation is checked
  // too. A tripwire that does not block is only reported, and the turn continues.
  if (auto tripwire = input_tripwire(preparation.prompt)) {
    // Read before the tripwire is moved into the event.
    const bool blocked = tripwire->blocked;
    turn.emit(std::move(*tripwire));
    if (blocked) {
      turn.emit(turns::TurnEvent::Refusal{std::string(kTripwireRefusal)});
      return std::string(kTripwireRefusal);
    }
  }

  threads::ChatMessage user;
  user.role = "user";
  // The history keeps the prepared prompt, the same text the gate assesses and the pipeline takes
  // as its goal.
  user.content = preparation.prompt;
  context.history.push_back(std::move(user));

  // Leaves before the flow is resolved, so the legacy fork ignores a flow set on the context and
  // raises no flow notices.
  if (!env_switch_on("CORVANE_FLOW_INTERPRETER")) return run_legacy_fork(turn, preparation);

  const ExecutionFlow flow = resolve_flow(turn, config);
  // False both without a configuration and when the configuration names no device model.
  const bool device_model_named = config && published_config::device_use_model_name(*config).has_value();
  const turns::TurnRunOptions options = flow_run_options(flow, device_model_named, context.reviewer != nullptr);
  // The choice is told whether a planner exists, because the planned and gated paths both
  // dereference it.
  const FlowChoice choice = choose_flow_path(flow, context.planner.has_value());
  if (choice.notice) turn.emit(turns::TurnEvent::Notice{"flow", *choice.notice});

  switch (choice.path) {
    case FlowPath::AlwaysPlan:
      return run_planned(turn, preparation, options);
    case FlowPath::Conditional:
      return run_gate(turn, flow, preparation, options);
    case FlowPath::SingleAgent:
      // Leaves the switch for the single-agent run below, which also gives the function a return
      // after the switch.
      break;
  }
  return run_single(turn, preparation, options);
}

}  // namespace corvane::flow
