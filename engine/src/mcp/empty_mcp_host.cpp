/*
 * Holds the two refusals that build a message from their argument; neither looks at the stop token
 * or contacts anything.
 */
#include "mcp/empty_mcp_host.h"

#include <fmt/format.h>

namespace corvane::mcp {

using invocation::targets::McpCallResult;
using invocation::targets::ToolDispatchError;

tl::expected<McpCallResult, ToolDispatchError> EmptyMcpHost::mcp_client_call_tool(std::string_view tool,
                                                                                   const json::Value&,
                                                                                   std::string_view,
                                                                                   std::stop_token) const {
  // The name is copied into the error, so the error stays valid after the caller's view is gone.
  return tl::unexpected(ToolDispatchError{ToolDispatchError::UnknownTool{std::string(tool)}});
}

// Fails for every name, so a caller never sees success from this host.
tl::expected<void, std::string> EmptyMcpHost::reinventory_server(std::string_view server, std::stop_token) const {
  return tl::unexpected(fmt::format("unknown server {}", server));
}

}  // namespace corvane::mcp
