#pragma once
// Carries out one tool action the agent's model asked for and returns the text the model gets
// back. The dispatcher picks the route (an MCP server tool, an agent cell, a catalogue
// connector, or a built-in file or shell tool), runs the gates in front of it (operator
// hooks, the edit guard, the self-approval guard, the permission gate with its approval and
// trust prompts, the write-cell rule), takes a file checkpoint before a mutating built-in
// action, and records where extension results came from. The action is resolved once, before
// the first gate (`resolve_action`), and every gate and the router read that one value. It
// never raises: every refusal and failure is an outcome with its status: the gates' own
// (Refused for the agent's guards and a
// write in a read-only turn, NeedsApproval when no one can approve, Denied for a user's "no"
// and an untrusted directory), else the one the road that carried the action out gave it.
//
// One dispatch at a time per run; it blocks while hooks, prompts and the action run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/actions/resolved_action.h"
#include "agent/run_state.h"
#include "agent/terminal_reason.h"
#include "core/json_fwd.h"

namespace corvane::agent {
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::records {
struct CheckpointJournal;
}  // namespace corvane::agent::records

namespace corvane::agent::actions {

// The caller name of extension calls made on the agent's behalf.
inline constexpr std::string_view kAgentCaller = "cli-agent";

// MCP first (every qualified name, known or not, and a bare one that a server offers, never one
// of the engine's own names: `mcp::is_mcp_tool_name`), then "cell.{id}.{tool}" (the longest matching id), then
// "connector.{slug or name}.{tool}" for a tool the connector offers (the longest matching
// identifier); everything else is a built-in.
ToolRoute route_agent_tool(const AgentToolContext& context, std::string_view tool);

// `arguments` is the action's argument summary (the "cmd" of a shell call, else its "path");
// `args` the parameters as the model gave them; `touched` the paths the run has read, written
// or edited; `journal` the run's checkpoints, when it keeps them.
ActionOutcome dispatch_agent_tool(AgentToolContext& context, const TouchedSet& touched, std::string_view tool,
                                std::string_view arguments, const json::Value& args,
                                records::CheckpointJournal* journal, std::stop_token stop = {});

// `dispatch_agent_tool` for one action of a run: its argument summary from the parameters
// (`action_target_text`), with the run's touched paths and checkpoint journal. A step's
// `StepServices::execute_action` unless a test replaces it.
ActionOutcome execute_run_action(AgentToolContext& context, RunState& state, std::string_view tool,
                               const json::Value& params, std::stop_token stop);

// The refusal for a built-in action that would change the workspace's ".corvane/allow.json"
// or ".corvane/hooks.toml" (or a folder holding them), or the engine home when the workspace
// holds it: the model must not pre-approve its own actions, install a hook or rewrite the
// trust list. An action counts as a change by its name or by the worker capability its name
// reaches, however it is spelt (`ResolvedAction::changes_files`). None for an action that
// changes nothing of these.
std::optional<std::string> self_approval_refusal(const std::filesystem::path& workspace, const ResolvedAction& action);

}  // namespace corvane::agent::actions
