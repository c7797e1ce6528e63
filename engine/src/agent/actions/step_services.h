#pragma once
// What one step of an agent run reaches outside the agent loop's own code (`StepServices`):
// the tool dispatch that gates and runs an action, the build verifier, the device step and
// the run entry for nested runs. The actions and the run's finish take them from the step;
// the step (`run::drive_agent_step`) is handed them by its driver. `execute_action` starts as
// the real dispatch (`execute_run_action`); the driver wires the other production members
// (`run::production_step_services`); tests replace any member with a script.
//
// Members are called on the step's own thread, except `run_nested`, which the sub-agents of a
// spawn call concurrently; every production member is safe from any thread.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/actions/subagent_spawn.h"
#include "agent/actions/tool_dispatch.h"
#include "agent/terminal_reason.h"
#include "core/json_fwd.h"
#include "tools/verification/verify_report.h"

namespace corvane::agent {
struct AgentToolContext;
struct RunState;
}  // namespace corvane::agent

namespace corvane::agent::actions {

// What the verify gate hands the verifier.
struct VerifyRequest {
  std::string workspace;
  std::vector<std::string> changed_paths;
  std::string task;
  bool docker = true;  // whether the smoke stage may use Docker
};

struct StepServices {
  // Gates and runs one tool action; awaited exactly once per action (a second call would repeat
  // writes and commands). Answers the result text and its status.
  std::function<ActionOutcome(AgentToolContext& context, RunState& state, std::string_view tool,
                            const json::Value& params, std::stop_token stop)>
      execute_action = execute_run_action;
  // One verification pass over the created files; none when it produced no report.
  std::function<std::optional<tools::verification::VerifyReport>(const VerifyRequest& request)> verify;
  // The device-use step with the action's arguments (its task and mode among them).
  std::function<ActionOutcome(AgentToolContext& context, const json::Value& args, std::stop_token stop)> device_step;
  // A nested agent run to its answer (spawned sub-agents and delegations).
  NestedRun run_nested;
};

}  // namespace corvane::agent::actions
