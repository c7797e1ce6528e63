#pragma once
// The plan model stream: the one way the agent loop asks its model for a streamed reply (the
// responder's answer, the external agent hand-off). When the gateway's direct route governs
// the run's routing client, the call goes through the gateway as a model invocation, so that
// policies, plugins and the journal see it; otherwise the client's own `stream` answers.
//
// The reply is an `llm::ModelStream` of 64 items. On the gateway road its receiving end owns
// the task that relays the gateway's events: dropping the stream stops that task and waits for
// it. The call returns once the first event of the reply has been seen (gateway road) or the
// client has returned its stream (client road).

#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "llm/client.h"

namespace corvane::invocation::gateway {
class DirectRoutes;
}

namespace corvane::agent {
class StopSignal;
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::model_step {

// Through the process-wide direct routes.
Result<llm::ModelStream> stream_plan_turn(const std::optional<std::string>& system,
                                          std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                          const AgentToolContext& context);
Result<llm::ModelStream> stream_plan_turn(const std::optional<std::string>& system,
                                          std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                          const AgentToolContext& context,
                                          const invocation::gateway::DirectRoutes& routes);

// Reads a plan model stream until its done chunk or its end (or until `stop` fires), sending
// each non-empty content piece to the run's view as a delta; the pieces joined, or the first
// error item the stream carries. Closes the stream after its last chunk.
Result<std::string> relay_plan_stream(llm::ModelStream& stream, const AgentToolContext& context,
                                      std::stop_token stop = {});

}  // namespace corvane::agent::model_step
