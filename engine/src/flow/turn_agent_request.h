#pragma once
// The agent-loop request of a served turn's run, built from the turn's context (the system
// prompt, a copy of the history ending with the turn's user message, the run options, the
// outlets and every service handle the context carries), and the assistant message a run's
// answer becomes. The single-agent path (turn_flow.h) and the goal pipeline's nodes
// (planned_turn.h) both take their request from here, so a turn's run looks the same whichever
// path started it.
//
// The context is used by one turn only; the sink and the broadcast are shared with the run's
// stages and must outlive it.

#include <memory>
#include <string>
#include <string_view>

#include "agent/run/loop_request.h"
#include "flow/flow_paths.h"
#include "turns/turn_events.h"

namespace corvane::flow {

struct TurnContext;

// The classifier role a turn's run is handed when the complexity gate is bound.
inline constexpr std::string_view kClassifierRole = "classify";

// The chat persona's composed prompt with the preamble as its trailing text (the turn's own
// system text); the context's system prompt when the preamble is empty.
std::string turn_system_prompt(const TurnContext& context, std::string_view preamble);

// The request of a turn's run. The reviewer goes with it only when the options review
// (`review_mode` is not "no review"); with a bound gate the run gets the classifier role and,
// for its sub-agents' tasks, the operation-mode classifier over the turn's model client.
agent::run::AgentLoopRequest turn_agent_request(const TurnContext& context, std::string system_prompt,
                                                const turns::TurnRunOptions& options,
                                                std::shared_ptr<turns::TurnEventSink> sink,
                                                turns::TurnEventSender events);

// Appends the answer of a turn as an assistant message.
void append_assistant_message(TurnContext& context, std::string answer);

}  // namespace corvane::flow
