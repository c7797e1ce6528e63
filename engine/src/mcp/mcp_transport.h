#pragma once
// `McpTransport`: how the engine talks to one MCP server, over a child process's standard
// streams (`StdioMcpTransport`) or over HTTP (`HttpMcpTransport`). Each implementation
// carries one JSON-RPC exchange (`rpc`); the operations the registry and the call path use
// are built on it here, once, with the unpacking of the wire records.
//
// A transport is shared by the registry and the call path through a `shared_ptr` and may be
// used from several threads at once; every implementation says how it keeps its exchanges
// apart. `make_mcp_transport` builds the transport of a configured server; nothing starts
// until the first request.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "mcp/mcp_server_config.h"
#include "mcp/mcp_wire.h"

namespace corvane::mcp {

class McpTransport {
 public:
  virtual ~McpTransport() = default;

  virtual bool is_http() const = 0;
  // Ends what the transport keeps running (a child process); the next request starts afresh.
  virtual void shutdown() {}

  Result<std::vector<RawToolSpec>> list_tools(std::stop_token stop = {});
  Result<mcp::McpCallResult> call_tool(std::string_view name, const json::Value& arguments,
                                                       std::stop_token stop = {});
  Result<std::vector<McpPrompt>> list_prompts(std::stop_token stop = {});
  Result<std::string> get_prompt(std::string_view name, const json::Value& arguments, std::stop_token stop = {});
  Result<std::vector<McpResource>> list_resources(std::stop_token stop = {});
  Result<std::string> read_resource(std::string_view uri, std::stop_token stop = {});

  // Sends one request of `method` with `params` and answers its reply's "result" (null when
  // the reply has none); a reply carrying "error" fails. Errors name the transport and the
  // method, e.g. "mcp http tools/list: HTTP 404 Not Found: …".
  virtual Result<json::Value> rpc(std::string_view method, json::Value params, std::stop_token stop) = 0;
};

// Stdio: a `StdioMcpTransport` (nothing started yet) in the configured era; Http: an
// `HttpMcpTransport` in the configured era (probing by default); Sse: one that opens the old
// HTTP+SSE event stream at once. `Internal` fails (Internal): "in-process MCP servers
// are registered programmatically, not from config".
Result<std::shared_ptr<McpTransport>> make_mcp_transport(const McpServerConfig& config);

}  // namespace corvane::mcp
