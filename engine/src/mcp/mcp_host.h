#pragma once
// What the MCP target needs of the MCP host: the tool catalogue of every connected server,
// the MCP client's tool call and the re-inventory of one server. The engine's one host
// (servers, transports, catalogue, call policy) is `ConnectedMcpHost`
// (mcp/connected_mcp_host.h), which boot builds and hands to the `McpTarget` it registers;
// this interface stays as the test seam the target's tests fill with a scripted host
// (tests/support/fake_mcp_host.h). Also the engine's own tool names, which an
// MCP tool of the same bare name never shadows.
//
// Implementations are shared by every invocation task: every member must be safe to call
// from many threads at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.h"
#include "core/json.h"
#include "invocation/builtin_tools.h"
#include "invocation/targets/tool_dispatch_error.h"

namespace corvane::mcp {

using invocation::targets::ToolDispatchError;

// How much harm a tool can do, as the host judged it from its name and the server's hint.
enum class McpToolRisk : std::uint8_t { Read, Write, Destructive };

// One tool of the catalogue.
struct McpToolEntry {
  std::string server;
  std::string name;  // bare, as the server lists it
  std::string description;
  json::Value input_schema;  // null when the server gave none
  McpToolRisk risk = McpToolRisk::Read;

  // "{server}::{name}"
  std::string qualified_name() const;

  bool operator==(const McpToolEntry&) const = default;
};

// A tool call the server answered: its result object as it sent it, and its "isError" flag.
struct McpCallResult {
  json::Value result;
  bool is_error = false;

  bool operator==(const McpCallResult&) const = default;
};

class McpHost {
 public:
  virtual ~McpHost() = default;

  // The number of tools of every server.
  virtual std::size_t count_catalogue_tools() const = 0;
  // Copies of every entry of every server, in catalogue order.
  virtual std::vector<McpToolEntry> list_catalogue_tools() const = 0;
  // The entry stored under exactly `qualified_name`.
  virtual std::optional<McpToolEntry> get_catalogue_tool(std::string_view qualified_name) const = 0;
  // Every entry, of any server, whose bare name equals `name` byte for byte.
  virtual std::vector<McpToolEntry> find_catalogue_tools_by_name(std::string_view name) const = 0;
  // The entries of `server` in the order it listed them; empty for an unknown server.
  virtual std::vector<McpToolEntry> list_catalogue_tools_of_server(std::string_view server) const = 0;

  // Calls `tool` (qualified exactly, or bare when one server alone serves it) with `args`.
  // Refusals and failures come back as the `ToolDispatchError` the caller shows.
  virtual tl::expected<McpCallResult, ToolDispatchError> mcp_client_call_tool(std::string_view tool,
                                                                             const json::Value& args,
                                                                             std::string_view thread_id,
                                                                             std::stop_token stop) const = 0;

  // Why the qualified `tool` reaches no catalogued tool: "unknown MCP server '{}'" or "MCP
  // server '{}' has no tool '{}'" (a host that knows its servers' states says more: "is still
  // starting", "is not connected: {why}"); none when it resolves, and for a bare name.
  virtual std::optional<std::string> unrouted_reason(std::string_view tool) const;

  // Lists `server`'s tools again over its transport and refreshes them in the catalogue; a
  // disabled server is left as it is. Fails with Internal "unknown server {id}" for a server
  // never registered, or with the listing's own error (nothing changed then).
  virtual Result<void> reinventory_server(std::string_view server, std::stop_token stop) const = 0;
};

// An MCP tool whose bare name is reserved (invocation/builtin_tools.h) is never routed to MCP,
// so a server cannot shadow the engine's own tools; it stays callable by its qualified name.
using invocation::is_reserved_tool_name;
using invocation::kQualifiedToolSeparator;

// The catalogue entry `name` denotes for routing: none for a reserved name; a qualified name
// exactly; a bare name only when exactly one server offers it.
std::optional<McpToolEntry> mcp_host_resolve_tool(const McpHost& host, std::string_view name);
// True exactly when `mcp_host_resolve_tool` finds an entry.
bool mcp_host_handles_tool(const McpHost& host, std::string_view name);
// Whether the agent must send `name` to MCP and never to the engine's own tools: every
// qualified name (an unknown server's too, with no host at all), and a bare name that is not
// reserved and that one server or more offers (several: the call is refused as ambiguous).
bool is_mcp_tool_name(const McpHost* host, std::string_view name);

// "{server}::{tool}" split at the first "::"; none for a bare name.
std::optional<std::pair<std::string_view, std::string_view>> split_qualified_tool(std::string_view name);

}  // namespace corvane::mcp
