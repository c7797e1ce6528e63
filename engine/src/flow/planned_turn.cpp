#include "flow/planned_turn.h"

#include <optional>

#include "flow/single_agent_turn.h"
#include "flow/turn_context.h"
#include "flow/turn_mission.h"

namespace corvane::flow {

Result<std::string> run_planned_turn(const TurnPreparation& preparation, const PlannerBlock& planner,
                                     const FlowRunOptions& options, TurnContext& context,
                                     std::shared_ptr<FlowEventSink> sink, TurnEventSender events,
                                     agent::run::AgentStepDriver& driver) {
  if (!planner.pipeline) return fail(EngineError::internal("a planned turn needs the goal pipeline"));
  std::optional<Mission> mission = start_turn_mission(context, preparation.prompt);
  const PlannerBlock planner_copy = planner;
  auto answer = (*planner.pipeline)(std::move(sink), std::move(events), context, planner_copy, preparation.prompt,
                                    preparation.preamble, options, mission, driver);
  if (mission) {
    finish_turn_mission(context.mission_manager.get(), context.mission_hub.get(), *mission, answer.has_value());
  }
  if (answer) append_assistant_message(context, *answer);
  return answer;
}

}  // namespace corvane::flow
