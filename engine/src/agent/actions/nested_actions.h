#pragma once
// The two actions of a top-level run that start nested agent runs: a spawn fans the work out
// to parallel sub-agents (at most the context's maximum, the rest dropped) and feeds their
// combined answers back; a delegation hands one mandate to a delegate that runs under the
// delegator protocol. Nested runs have their own state; only their answers come back into
// this run's log, in the user's voice. Both end the step with Continue.
//
// The sub-agents of one spawn run concurrently, each on a task of its own, and are joined
// before the step goes on; the delegate is one nested run the step waits for.

#include <string>
#include <string_view>
#include <vector>

#include "agent/terminal_reason.h"

namespace corvane::agent {
struct AgentToolContext;
struct RunState;
}  // namespace corvane::agent

namespace corvane::agent::actions {

struct StepServices;

// Whether the dispatch table may carry them out: a top-level run, at least one task and a
// maximum above 0; a top-level run and a task that is not blank.
bool spawn_admitted(const AgentToolContext& context, const std::vector<std::string>& tasks);
bool delegation_admitted(const AgentToolContext& context, std::string_view task);

StepOutcome run_spawn(AgentToolContext& context, RunState& state, const StepServices& services,
                      const std::vector<std::string>& tasks);

StepOutcome run_delegation(AgentToolContext& context, RunState& state, const StepServices& services,
                           std::string_view agent, std::string_view task);

}  // namespace corvane::agent::actions
