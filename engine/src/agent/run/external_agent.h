#pragma once
// The external agent hand-off: when a run's model is an external agent command line, the
// whole request goes to it as one streamed model call and whatever it streams back is the
// run's answer. No strategy, no turns, no event-log entries.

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

namespace corvane::agent::run {

// Holds one governor permit for the whole stream. A stop request ends the call with the text
// so far (not a failure); a stream that cannot start or an error item gives Internal
// "external agent failed: {}", also sent as `Failed`.
Result<std::string> run_external_agent(std::span<const threads::ChatMessage> history, const AgentToolContext& context,
                                       const StopSignal& stop);
Result<std::string> run_external_agent(std::span<const threads::ChatMessage> history, const AgentToolContext& context,
                                       const StopSignal& stop, const invocation::gateway::DirectRoutes& routes);

}  // namespace corvane::agent::run
