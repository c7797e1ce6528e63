#pragma once
// The goal pipeline as the flow interpreter sees it: the planned path calls it with the
// turn's outlets, its context and planner block, the goal and the preamble, the run options
// and the turn's mission. The pipeline area implements it and the served-turn driver hands it
// in with the planner block, so the interpreter never depends on the pipeline.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/run/agent_step.h"
#include "core/error.h"
#include "flow/flow_events.h"
#include "flow/flow_paths.h"
#include "flow/mission_record.h"

namespace corvane::flow {

struct TurnContext;
struct PlannerBlock;

// Blocks for the whole run; the answer text or the run's error.
// Filled for each served turn with `pipeline::goal_pipeline_runner` by the turn driver
// (serve/turn/turn_driver.cpp).
using GoalPipelineRunner = std::function<Result<std::string>(
    std::shared_ptr<FlowEventSink> sink, TurnEventSender events, const TurnContext& context,
    const PlannerBlock& planner, std::string_view goal, std::string_view preamble, const FlowRunOptions& options,
    const std::optional<Mission>& mission, agent::run::AgentStepDriver& driver)>;

}  // namespace corvane::flow
