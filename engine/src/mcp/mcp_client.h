#pragma once
// The MCP client's tool call: from a tool name to a server and back. It resolves the name in
// the catalogue (a qualified "{server}::{tool}" exactly, a bare name only when one server
// alone offers it; the engine's reserved names are not consulted here), applies the call
// policy to the tool's bare name and class (asking the turn's user when the policy says the
// call needs approval), takes the server's transport from the registry,
// records the call in the inspector at its start and end, and calls the tool. Refusals
// (unknown, ambiguous, denied, not approved, server missing) end before anything is
// recorded or sent.
//
// `McpClient` borrows nothing: it shares the registry and the inspector, which outlive every
// call. Calls run concurrently; no lock is held while a transport works.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/json.h"
#include "invocation/targets/tool_dispatch_error.h"
#include "mcp/mcp_inspector.h"
#include "mcp/mcp_policy.h"
#include "mcp/mcp_server_registry.h"
#include "runtime/turn_asker.h"

namespace corvane::mcp {

// Why a call could not be dispatched; its text is `fmt_tool_dispatch_error`'s.
using McpDispatchError = invocation::targets::ToolDispatchError;

// A recorded response longer than this many bytes is cut to as many characters; the whole
// text is kept apart.
inline constexpr std::size_t kMcpRecordedResponseBytes = 262'144;

// A call the server answered.
struct McpToolCallResult {
  std::string tool;     // the bare name
  std::string server;
  std::string call_id;  // the inspector record's id, a lower-case version 4 UUID
  json::Value result;   // as the server sent it, never cut
  std::uint64_t latency_ms = 0;
  bool is_error = false;
};

struct McpClient {
  std::shared_ptr<McpServerRegistry> registry;
  std::shared_ptr<McpInspector> inspector;
};

// Why the qualified `tool` reaches no catalogued tool, from the registry's view of its server:
// "unknown MCP server '{}'", "MCP server '{}' is still starting", "MCP server '{}' is not
// connected: {last error}", "MCP server '{}' is disabled", "MCP server '{}' has no tool '{}'";
// none when it resolves, and for a bare name.
std::optional<std::string> mcp_unrouted_reason(const McpServerRegistry& registry, std::string_view tool);

// The question a call that needs approval asks the turn's user, as a built-in write asks it:
// the action (the qualified tool), the server, "call {tool} on MCP server '{server}' (it may
// change things)" ("… change or delete things" for a destructive tool), and the arguments as
// compact JSON, their first 600 characters.
runtime::ApprovalQuestion mcp_approval_question(const McpToolEntry& entry, const json::Value& args);

// A call the policy says needs approval asks the running turn's user (the asker of
// `runtime::TaskContext`) and runs on yes; the user's no refuses it as DeniedByUser (the
// qualified name); no asker, a stop or the asker's time-out refuse it as NeedsApproval.
// Errors: UnknownTool (a bare name), NotRouted (a qualified one, `mcp_unrouted_reason`),
// AmbiguousTool (servers sorted), BlockedByPolicy, NeedsApproval, DeniedByUser,
// TransportError "server {id} missing", ServerError with the transport failure's text.
tl::expected<McpToolCallResult, McpDispatchError> mcp_client_call_tool(const McpClient& client,
                                                                      std::string_view thread_id,
                                                                      std::string_view tool, const json::Value& args,
                                                                      const McpPolicy& policy,
                                                                      std::stop_token stop = {});

}  // namespace corvane::mcp
