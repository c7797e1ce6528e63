#pragma once
// The flow interpreter: one served turn from its prompt to its answer. It prepares the turn's
// input (template directive, active template, selected skills) and reports what could not be
// fetched as notices, screens the prepared prompt with the input tripwire, appends the user
// message to the context's history, and then follows the configuration's execution flow: one
// agent run, the goal pipeline, or the complexity gate choosing between the two. With
// `CORVANE_FLOW_INTERPRETER` exactly "0" the older decision (the legacy fork) replaces
// everything after the user message. A successful answer is appended as the assistant message.
//
// Runs on the turn's own thread and blocks for the whole turn; the context belongs to that
// turn for the call's length. The sink and the broadcast are handed unchanged to the agent run
// or the pipeline. Switches are read afresh on every turn.

#include <memory>
#include <string>
#include <string_view>

#include "agent/run/agent_step.h"
#include "core/error.h"
#include "flow/flow_paths.h"
#include "flow/turn_preparation.h"
#include "turns/turn_events.h"

namespace corvane::flow {

struct TurnContext;

// The answer, or the run's or pipeline's error unchanged. A prompt the tripwire blocks is
// refused without a model call: the refusal text is the answer and nothing is appended.
Result<std::string> run_turn_flow(std::string_view prompt, TurnContext& context,
                                  std::shared_ptr<turns::TurnEventSink> sink, turns::TurnEventSender events,
                                  agent::run::AgentStepDriver& driver = agent::run::agent_step_driver());

// The single-agent path: one agent loop over the turn's request (turn_agent_request.h), its
// answer appended to the history; an error comes back unchanged and appends nothing.
Result<std::string> run_single_agent_turn(const TurnPreparation& preparation, const turns::TurnRunOptions& options,
                                          TurnContext& context, std::shared_ptr<turns::TurnEventSink> sink,
                                          turns::TurnEventSender events,
                                          agent::run::AgentStepDriver& driver = agent::run::agent_step_driver());

}  // namespace corvane::flow
