#pragma once
// A planned turn: the planner block's goal pipeline between the turn mission's start and
// finish (a mission exists only when missions are switched on), and the assistant message
// appended to the context's history when the pipeline answers. A failed pipeline appends
// nothing and fails the mission; a planner block without a pipeline fails the turn before any
// mission starts.
//
// Blocks for the whole pipeline. The context is used by one turn only.

#include <memory>
#include <string>

#include "agent/run/agent_step.h"
#include "core/error.h"
#include "flow/flow_events.h"
#include "flow/flow_paths.h"
#include "flow/turn_preparation.h"

namespace corvane::flow {

struct TurnContext;
struct PlannerBlock;

// The goal is the prepared prompt; the preamble goes to the pipeline unchanged.
Result<std::string> run_planned_turn(const TurnPreparation& preparation, const PlannerBlock& planner,
                                     const FlowRunOptions& options, TurnContext& context,
                                     std::shared_ptr<FlowEventSink> sink, TurnEventSender events,
                                     agent::run::AgentStepDriver& driver = agent::run::agent_step_driver());

}  // namespace corvane::flow
