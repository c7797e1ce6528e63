/*
 * Runs the goal pipeline for one turn and settles the mission and the history around it. The
 * mission starts before the pipeline, is finished with the pipeline's success or failure, and only
 * then is an answer appended to the context.
 */
#include "flow/planned_turn.h"

#include <optional>

#include "flow/turn_agent_request.h"
#include "flow/turn_context.h"
#include "flow/turn_mission.h"
#include "pipeline/goal_pipeline.h"

namespace corvane::flow {

pipeline::GoalTurn goal_turn(const TurnContext& context, const turns::TurnRunOptions& options,
                             std::shared_ptr<turns::TurnEventSink> sink, turns::TurnEventSender events) {
  return pipeline::GoalTurn{turn_agent_request(context, std::string(), options, std::move(sink), std::move(events)),
                            context.thread_id, context.reviewer};
}

Result<std::string> run_planned_turn(const TurnPreparation& preparation, const PlannerBlock& planner,
                                     const turns::TurnRunOptions& options, TurnContext& context,
                                     std::shared_ptr<turns::TurnEventSink> sink, turns::TurnEventSender events,
                                     agent::run::AgentStepDriver& driver) {
  std::optional<Mission> mission = start_turn_mission(context, preparation.prompt);
  // Only the id goes to the pipeline; the record itself stays here for the finish call. Without a
  // mission both are empty and the finish is skipped.
  const std::optional<std::string> mission_id = mission ? std::optional(mission->mission_id) : std::nullopt;
  auto answer = pipeline::run_goal_pipeline(planner.binding, sink, goal_turn(context, options, sink, std::move(events)),
                                            preparation.prompt, preparation.preamble, options, mission_id, driver);
  if (mission) {
    finish_turn_mission(context.mission_manager.get(), context.mission_hub.get(), *mission, answer.has_value());
  }
  // The history gets a copy, since the answer is also returned.
  if (answer) append_assistant_message(context, *answer);
  return answer;
}

}  // namespace corvane::flow
