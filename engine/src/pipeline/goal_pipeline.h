#pragma once
// The goal pipeline's entry for a planned turn. Until planning and plan execution exist, a goal
// runs as one agent run: the turn's request (the same one a single-agent turn gets, with the
// preamble in the chat persona's prompt and the goal as the last user message) through the
// agent step driver. The caller appends the answer to the conversation and settles the turn's
// mission; nothing here changes the context.
//
// Blocks for the whole run; the sink and the broadcast are shared with the run's stages.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/step_driver.h"
#include "core/error.h"
#include "flow/flow_events.h"
#include "flow/flow_paths.h"
#include "flow/goal_pipeline_runner.h"
#include "flow/mission_record.h"

namespace corvane::flow {
struct TurnContext;
struct PlannerBlock;
}  // namespace corvane::flow

namespace corvane::pipeline {

// `planner` carries the complexity gate's settings; `mission` is the turn's mission when
// missions are on.
Result<std::string> run_goal_pipeline(std::shared_ptr<flow::FlowEventSink> sink, flow::TurnEventSender events,
                                      const flow::TurnContext& context, const flow::PlannerBlock& planner,
                                      std::string_view goal, std::string_view preamble,
                                      const flow::FlowRunOptions& options, const std::optional<flow::Mission>& mission,
                                      agent::AgentStepDriver& driver = agent::agent_step_driver());

// `run_goal_pipeline` as the planner block's goal pipeline.
std::shared_ptr<const flow::GoalPipelineRunner> goal_pipeline_runner();

}  // namespace corvane::pipeline
