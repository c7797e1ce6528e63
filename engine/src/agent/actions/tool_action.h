#pragma once
// The invocations of a driver step: a tool under the stuck guard and the write guard, web
// research and device use. A tool action is sent once to the action executor, its result
// checked (its status, and for writes the file on disk), and the outcome turned
// into events for the user, log entries for the model and bookkeeping in the run state:
// created files, performed actions, the write guard and the counters. Only the stuck guard
// ends the run (`stuck_state`); everything else ends the step with Continue.
//
// Runs on the run's own step; blocks on the executor, hooks, research and escalation.

#include <stop_token>
#include <string>
#include <string_view>

#include "agent/terminal_reason.h"
#include "core/json_fwd.h"

namespace corvane::agent {
struct AgentToolContext;
struct RunState;
}  // namespace corvane::agent

namespace corvane::agent::actions {

struct StepServices;

// "write_file" or a name beginning with "file.create".
bool is_create_or_write_tool(std::string_view tool);
// "write_file", "edit_file", "edit", or a name beginning with "file.create" or "file.edit".
bool must_exist_after(std::string_view tool);

StepOutcome run_tool_action(AgentToolContext& context, RunState& state,
                            const StepServices& services, std::string_view tool, const json::Value& params,
                            std::stop_token stop = {});

StepOutcome run_research_step(AgentToolContext& context, RunState& state, const json::Value& params,
                              std::stop_token stop = {});

StepOutcome run_device_action(AgentToolContext& context, RunState& state, const StepServices& services,
                              const json::Value& params, std::stop_token stop = {});

}  // namespace corvane::agent::actions
