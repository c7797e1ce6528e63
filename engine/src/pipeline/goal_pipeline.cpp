#include "pipeline/goal_pipeline.h"

#include "agent/loop_request.h"
#include "agent/run_loop.h"
#include "flow/single_agent_turn.h"
#include "flow/turn_context.h"

namespace corvane::pipeline {

Result<std::string> run_goal_pipeline(std::shared_ptr<flow::FlowEventSink> sink, flow::TurnEventSender events,
                                      const flow::TurnContext& context, const flow::PlannerBlock&,
                                      std::string_view goal, std::string_view preamble,
                                      const flow::FlowRunOptions& options, const std::optional<flow::Mission>&,
                                      agent::AgentStepDriver& driver) {
  auto request = flow::turn_agent_request(context, flow::turn_system_prompt(context, preamble), options,
                                          std::move(sink), std::move(events));
  // The run works on the goal: the conversation normally ends with it already.
  if (request.history.empty() || request.history.back().role != "user" || request.history.back().content != goal) {
    threads::ChatMessage user;
    user.role = "user";
    user.content = std::string(goal);
    request.history.push_back(std::move(user));
  }
  return agent::run_agent_loop(std::move(request), driver);
}

std::shared_ptr<const flow::GoalPipelineRunner> goal_pipeline_runner() {
  return std::make_shared<const flow::GoalPipelineRunner>(run_goal_pipeline);
}

}  // namespace corvane::pipeline
