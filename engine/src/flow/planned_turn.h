#pragma once
// A planned turn: the goal pipeline, over the planner block's binding, between the turn
// mission's start and finish (a mission exists only when missions are switched on), and the
// assistant message appended to the context's history when the pipeline answers. A failed
// pipeline appends nothing and fails the mission.
//
// Blocks for the whole pipeline. The context is used by one turn only.

#include <memory>
#include <string>

#include "agent/run/agent_step.h"
#include "core/error.h"
#include "flow/flow_paths.h"
#include "flow/turn_preparation.h"
#include "pipeline/execution/node_runner.h"
#include "turns/turn_events.h"

namespace corvane::flow {

struct TurnContext;
struct PlannerBlock;

// The turn as the goal pipeline is handed it: the turn's agent request with an empty system
// prompt (every node writes its own), the thread and the reviewer.
pipeline::GoalTurn goal_turn(const TurnContext& context, const turns::TurnRunOptions& options,
                             std::shared_ptr<turns::TurnEventSink> sink, turns::TurnEventSender events);

// The goal is the prepared prompt; the preamble goes to the pipeline unchanged.
Result<std::string> run_planned_turn(const TurnPreparation& preparation, const PlannerBlock& planner,
                                     const turns::TurnRunOptions& options, TurnContext& context,
                                     std::shared_ptr<turns::TurnEventSink> sink, turns::TurnEventSender events,
                                     agent::run::AgentStepDriver& driver = agent::run::agent_step_driver());

}  // namespace corvane::flow
