#pragma once
// The permission gate before an agent tool runs: the verdict (allow, ask, or blocked because
// the turn is read-only or the workspace untrusted), the gate chain that extension tools
// (MCP, cells, connectors) pass, the directory trust prompt, and the run's permission posture
// published to the grant evaluator.
//
// The posture is the installed `WorkerGateState`: "session approved" is auto mode, "workspace
// trusted" the run's trusted flag. The functions read and write only the run's context (its
// atomics) and process-wide state that guards itself; prompts block only the run that asks.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/allowlist.h"

namespace corvane::agent {

struct AgentToolContext;

// "ask" or "auto".
std::string_view permission_mode_word(std::uint8_t mode);

// Blocked for a tool that is not read-class in a read-only turn. Otherwise the safety floor
// observes the call, the allowlist decides, and an allowed call the enforcing floor rates
// destructive asks.
PermissionVerdict check_tool_permission(const AgentToolContext& context, std::string_view tool,
                                        std::string_view arguments, std::uint8_t permission_mode);

// The gate of an extension tool: none when it may run, else the refusal (also sent to the
// run's events as a "permission" notice). `skip` (a cell that is not a write cell) passes at
// once unless the turn is read-only.
std::optional<std::string> run_gate_chain(AgentToolContext& context, std::string_view tool, std::string_view arguments,
                                          bool skip, std::stop_token stop = {});

// Whether the workspace is trusted for `tool`, asking the user at most once per run: a
// read-class tool and a workspace already in the trust store need no question; without an
// approver, or after a refusal in this run, it is not trusted. Consent adds the workspace to
// "trust.json" and to the posture.
bool prompt_directory_trust(AgentToolContext& context, std::string_view tool, std::stop_token stop = {});

// Writes the mode (session approved = auto) and the context's trusted flag into the installed
// posture; nothing while none is installed.
void publish_permission_posture(const AgentToolContext& context, std::uint8_t permission_mode);

// The refusal texts the gates and the dispatcher share.
std::string needs_approval_text(std::string_view tool, std::uint8_t permission_mode, std::string_view arguments);
std::string denied_by_user_text(std::string_view tool);
std::string untrusted_text(std::string_view tool);
std::string read_only_turn_text(std::string_view tool);

// Sends the gate notice {gate, message} to the run's events.
void send_gate_notice(const AgentToolContext& context, std::string_view gate, std::string_view message);

}  // namespace corvane::agent
