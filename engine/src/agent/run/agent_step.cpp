/*
 * Runs one turn of the agent: a model call that yields a JSON action, then the step that action
 * asks for. The first half builds the messages from the run's log, waits for a permit when there
 * is a governor, calls with retries and records the reply; it hands back either the reply text or
 * an outcome that already ends the turn. The second half parses the reply and dispatches it,
 * treating whatever cannot be parsed or is not admitted as an attempt to finish. The driver at the
 * end binds this to the production services, through which child runs come back to the same
 * driver.
 */
#include "agent/run/agent_step.h"

#include <fmt/format.h>

#include "agent/actions/clarify_action.h"
#include "agent/actions/device_step.h"
#include "agent/actions/nested_actions.h"
#include "agent/actions/tool_action.h"
#include "agent/event_log.h"
#include "agent/model_step/action_grammar.h"
#include "agent/model_step/model_view.h"
#include "agent/model_step/recited_objective.h"
#include "agent/model_step/supervisor_prompt.h"
#include "agent/run/finish_gate.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/json.h"
#include "core/overloaded.h"
#include "invocation/builtin_tools.h"
#include "invocation/gateway/direct.h"
#include "llm/client.h"
#include "llm/model_call_trace.h"
#include "resources/resource_governor.h"
#include "tools/agent_action.h"
#include "tools/verification/command_executor.h"
#include "tools/verification/verification_run.h"

namespace corvane::agent::run {
namespace {

constexpr std::string_view kTracePurpose = "agent.orchestrator";

}  // namespace

ModelTurnResult take_model_turn(AgentToolContext& context, std::string_view system_prompt, RunState& state,
                                const model_step::RetrySleep& sleep) {
  // Checked before anything is built, so a run that is already stopped leaves its log and counters
  // untouched.
  if (state.stop.stop_requested()) return StepOutcome::terminal({TerminalReason::UserAbort{}});

  std::vector<threads::ChatMessage> messages = model_step::compact_context(state.log);
  // Goes into this turn's messages and not into the log, so a recited objective is not stored and
  // is worked out again on the next turn from the log and the call count.
  if (auto recited = model_step::recite_objective(state.log, state.stats.model_calls)) messages.push_back(std::move(*recited));

  const std::optional<std::string> system(std::in_place, system_prompt);
  const auto summaries = llm::trace_message_summaries(messages);
  auto trace = llm::trace_model_call_start(kTracePurpose, "embedded", context.model, "on-device", system, summaries);

  const std::stop_token stop = state.stop.model_cancel().token();
  // Starts as an error because a default-constructed result would hold an empty string and count
  // as a success. The retry call below overwrites it.
  Result<std::string> reply = tl::unexpected(EngineError::ai("no model call was made"));
  {
    // A run without a governor (a test, a tool) calls without a permit. Only a stop request
    // ends the wait for one.
    std::optional<resources::GovernorPermit> permit;
    // The permit lives in the enclosing block, so it is held across all retries of this call and
    // destroyed before the reply is traced and logged.
    if (context.governor) {
      permit = resources::acquire_governor_permit(context.governor, stop);
      if (!permit) return StepOutcome::terminal({TerminalReason::UserAbort{}});
    }
    const std::optional<std::string> grammar(std::in_place, model_step::AGENT_ACTION_GRAMMAR);
    reply = model_step::retry_model_call(
        model_step::RetryPolicy{},
        [&] {
          return invocation::gateway::direct_complete_json(*context.router, context.model, messages, system, grammar,
                                                           stop);
        },
        stop, sleep);
  }
  if (!reply) {
    return StepOutcome::failed(
        EngineError::ai(fmt::format("{}: {}", model_step::kModelRetriesFailed, reply.error().display())));
  }

  llm::trace_model_call_end(std::move(trace), *reply, true);
  // Log and counter change only after a success, so a failed turn adds neither. A call that needed
  // several tries still counts once. The log takes a copy, since the reply itself is moved out at
  // the end.
  append_log_event(state.log, {LogEvent::Agent{*reply}});
  ++state.stats.model_calls;
  if (auto thought = tools::extract_action_thought(*reply)) {
    context.events->send({RunEvent::Status{"thinking", std::move(*thought)}});
  }
  return std::move(*reply);
}

StepOutcome drive_agent_step(AgentToolContext& context, std::string_view system_prompt, RunState& state,
                             const actions::StepServices& services, const model_step::RetrySleep& sleep) {
  ModelTurnResult turn = take_model_turn(context, system_prompt, state, sleep);
  // An outcome here means the turn ended without a usable reply, through a stop or a failed call.
  // Otherwise the reference below points into the local turn, which outlives the dispatch.
  if (auto* ended = std::get_if<StepOutcome>(&turn)) return std::move(*ended);
  const std::string& reply = std::get<std::string>(turn);
  const std::stop_token stop = state.stop.model_cancel().token();

  const auto action = tools::parse_agent_action(reply);
  // Text that is no action is passed on whole to the finishing step, so a model that answers in
  // plain prose does not cause an error here.
  if (!action) return run::finish_step(context, state, services, reply);
  using Action = tools::AgentAction;
  return std::visit(Overloaded{
                        [&](const Action::Invoke& invoke) {
                          // The order of these tests matters. Without a research service the
                          // research tool falls through to the checks below instead of failing
                          // here.
                          if (invoke.tool == invocation::kResearchTool && context.research)
                            return actions::run_research_step(context, state, invoke.params, stop);
                          if (invocation::is_device_use_tool(invoke.tool)) {
                            return actions::run_device_action(context, state, services, invoke.params, stop);
                          }
                          return actions::run_tool_action(context, state, services, invoke.tool, invoke.params, stop);
                        },
                        [&](const Action::Delegate& delegate) {
                          // Admission is asked before any child run starts. A refused delegation
                          // is handed to the finishing step with the raw reply, and the spawn and
                          // clarify branches below follow the same pattern.
                          if (!actions::delegation_admitted(context, delegate.task))
                            return run::finish_step(context, state, services, reply);
                          return actions::run_delegation(context, state, services, delegate.agent, delegate.task);
                        },
                        [&](const Action::Spawn& spawn) {
                          if (!actions::spawn_admitted(context, spawn.tasks))
                            return run::finish_step(context, state, services, reply);
                          return actions::run_spawn(context, state, services, spawn.tasks);
                        },
                        [&](const Action::Clarify& clarify) {
                          if (!actions::clarify_admitted(context, clarify.questions))
                            return run::finish_step(context, state, services, reply);
                          return actions::answer_clarify(context, state, clarify.questions, stop);
                        },
                        [&](const Action::Final&) { return run::finish_step(context, state, services, reply); },
                    },
                    action->step);
}

std::optional<tools::verification::VerifyReport> verify_created_files(const actions::VerifyRequest& request) {
  // Built on the first verification and shared by later ones; the language makes this
  // initialization happen once even when threads race for it.
  static const tools::verification::SandboxedExecutor executor;
  return tools::verification::run_verification(request.workspace, request.changed_paths, request.task, executor,
                                               request.docker);
}

namespace {

class ImperativeStepDriver final : public AgentStepDriver {
 public:
  // The services capture a reference to this driver while it is still being constructed. That
  // works because the reference is only stored here and first used when a nested run starts. A
  // copy of the driver would carry services that still point at the original.
  ImperativeStepDriver() : services_(production_step_services(*this)) {}

  // The model works under the run's supervisor prompt (the caller's prompt with this run's
  // tools, cells, connectors, memory and skills), built once before the first turn; the
  // caller's prompt alone only when none was built.
  StepOutcome drive_turn(const RunInput& input, RunState& state) override {
    const std::string& system = input.built ? input.built->system_prompt : input.system_prompt;
    return drive_agent_step(input.context, system, state, services_);
  }

 private:
  const actions::StepServices services_;
};

}  // namespace

actions::StepServices production_step_services(AgentStepDriver& driver) {
  actions::StepServices services;
  services.verify = verify_created_files;
  services.device_step = actions::run_device_step;
  // A child run goes through the full agent loop with the same driver, so its steps are dispatched
  // like those of its parent. Only the answer is passed up from the outcome, and an error goes
  // through the map unchanged. The driver is held by reference and must outlive the returned
  // services, and the context in the arguments must be set because it is dereferenced.
  services.run_nested = [&driver](actions::ChildRunArgs args) {
    return run_agent_loop(std::move(args.history), *args.context, args.system_prompt, args.stop, driver)
        .map([](LoopOutcome outcome) { return std::move(outcome.answer); });
  };
  return services;
}

AgentStepDriver& agent_step_driver() {
  // One driver serves the whole process. It can be shared because what belongs to a run arrives
  // through the input and the state, while its own services are constant.
  static ImperativeStepDriver driver;
  return driver;
}

}  // namespace corvane::agent::run
