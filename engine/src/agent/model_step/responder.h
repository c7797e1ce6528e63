#pragma once
// The responder: the model call that writes the user-facing answer of an agent run from the
// conversation and the brief of the finish. It streams, forwarding each piece to the run's
// event sink as a `Delta`, and holds one governor permit for the whole call.

#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "threads/thread_records.h"

namespace corvane::invocation::gateway {
class DirectRoutes;
}

namespace corvane::agent {
class StopSignal;
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::model_step {

// The whole answer (possibly empty), or Internal "responder failed: {}" when the stream did
// not start, "stream error: {}" for an error item; each failure is also sent as `Failed`.
Result<std::string> run_responder(const std::optional<std::string>& system,
                                  std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                  const AgentToolContext& context);
Result<std::string> run_responder(const std::optional<std::string>& system,
                                  std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                  const AgentToolContext& context, const invocation::gateway::DirectRoutes& routes);

}  // namespace corvane::agent::model_step
