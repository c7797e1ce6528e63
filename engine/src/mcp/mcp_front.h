#pragma once
// The MCP front: what the agent loop calls for an MCP tool action. It addresses the call to
// the server the tool name names ("{server}::{tool}"), or, for a bare name that exactly one
// server serves, to that server; anything else goes to "auto" and the client refuses it.
// Then it runs the call through the gateway and reads the outcome back as text. Never fails.
// Stateless; safe from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "invocation/targets/tool_front.h"

namespace corvane::mcp {

using invocation::targets::GatewayHandle;
using invocation::targets::GatewayToolReply;

class McpHost;

// The target id the front addresses `tool` to: the part before the first "::"; for a bare
// name, the one server that serves it according to `host` (none: "auto").
std::string mcp_target_id(const McpHost* host, std::string_view tool);

// The answer to a call that cannot reach one tool, known before anything is asked or sent:
// "MCP call failed: {why}" for a qualified name that reaches no tool (`McpHost::unrouted_reason`;
// "unknown MCP server '{}'" without an MCP host) and for a bare name several servers offer
// (the "Qualify it as" text); none when the call may go ahead.
std::optional<std::string> mcp_call_refusal(const McpHost* host, std::string_view tool);

// Runs {"tool", "args"} as operation "call" of kind mcp; `stop` (the turn's) ends the call
// (the server is told it was cancelled). A `mcp_call_refusal` is answered here and never
// sent. The text: the result's "text" (or "MCP call failed: empty gateway result", followed
// for an open circuit by " — " and the circuit's `circuit_open_details`: the server held off
// and the seconds until it is tried again); for a denial "MCP call denied: {reason} —
// {guidance}". A "drift" in the detail gives the notice "MCP server '{}' changed its tool
// inventory mid-session — re-inventoried ({} tool(s) now)".
GatewayToolReply call_mcp_via_gateway(const GatewayHandle& handle, std::string_view thread_id, std::string_view tool,
                                      json::Value args, std::stop_token stop = {});

}  // namespace corvane::mcp
