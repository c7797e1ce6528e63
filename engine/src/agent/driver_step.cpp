#include "agent/driver_step.h"

#include "agent/clarify_action.h"
#include "agent/finish_gate.h"
#include "agent/model_turn.h"
#include "agent/nested_actions.h"
#include "agent/run_state.h"
#include "agent/step_services.h"
#include "agent/tool_action.h"
#include "agent/tool_context.h"
#include "core/overloaded.h"
#include "tools/agent_action.h"

namespace corvane::agent {

StepOutcome drive_agent_step(AgentToolContext& context, std::string_view system_prompt, RunState& state,
                             const StepServices& services, const RetrySleep& sleep) {
  ModelTurnResult turn = take_model_turn(context, system_prompt, state, sleep);
  if (auto* ended = std::get_if<StepOutcome>(&turn)) return std::move(*ended);
  const std::string& reply = std::get<std::string>(turn);
  const std::stop_token stop = state.stop.model_cancel().token();

  const auto action = tools::parse_agent_action(reply);
  if (!action) return finish_step(context, state, services, reply);
  using Action = tools::AgentAction;
  return std::visit(
      Overloaded{
          [&](const Action::Invoke& invoke) {
            if (invoke.tool == "research" && context.research) return run_research_step(context, state, invoke.params, stop);
            if (invoke.tool == "device_use" || invoke.tool == "device") {
              return run_device_action(context, state, services, invoke.params, stop);
            }
            return run_tool_action(context, state, services, invoke.tool, invoke.params, stop);
          },
          [&](const Action::Delegate& delegate) {
            if (!delegation_admitted(context, delegate.task)) return finish_step(context, state, services, reply);
            return run_delegation(context, state, services, delegate.agent, delegate.task);
          },
          [&](const Action::Spawn& spawn) {
            if (!spawn_admitted(context, spawn.tasks)) return finish_step(context, state, services, reply);
            return run_spawn(context, state, services, spawn.tasks);
          },
          [&](const Action::Clarify& clarify) {
            if (!clarify_admitted(context, clarify.questions)) return finish_step(context, state, services, reply);
            return answer_clarify(context, state, clarify.questions, stop);
          },
          [&](const Action::Final&) { return finish_step(context, state, services, reply); },
      },
      action->step);
}

}  // namespace corvane::agent
