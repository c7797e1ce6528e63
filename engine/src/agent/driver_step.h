#pragma once
// One step of an agent run (`drive_agent_step`): one model turn under the action grammar and
// the action the model chose. The run entry calls it again after every step that ends with
// Continue; the step keeps nothing of its own between calls, everything that must survive is
// in the run's state and log.
//
// The dispatch: an invoke of "research" (with a research front) is web research; "device_use"
// or "device" is device use; any other invoke is a tool action; a delegation and a spawn only
// in a top-level run; questions when they are admitted; everything else (a final answer, free
// text, an action whose condition failed) finishes.
//
// Steps of one run never overlap; a step blocks on the model, tools, nested runs, the user and
// verification.

#include <string_view>

#include "agent/stream_retry.h"
#include "agent/terminal_reason.h"

namespace corvane::agent {

struct AgentToolContext;
struct RunState;
struct StepServices;

StepOutcome drive_agent_step(AgentToolContext& context, std::string_view system_prompt, RunState& state,
                             const StepServices& services, const RetrySleep& sleep = sleep_for_retry);

}  // namespace corvane::agent
