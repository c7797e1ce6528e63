#pragma once
// `McpServices`: what boot builds for MCP and shares between the MCP target and the rest of
// the engine: the call policy, the tool catalogue, the inspector, the server registry, and the
// host (`ConnectedMcpHost`) through which the MCP target, the agent's tool dispatch and the
// prompt's MCP section reach them. Set once at boot, then read-only; the parts are each safe
// to share.

#include <memory>

#include "mcp/mcp_host.h"
#include "mcp/mcp_catalogue.h"
#include "mcp/mcp_inspector.h"
#include "mcp/mcp_policy.h"
#include "mcp/mcp_server_registry.h"

namespace corvane::mcp {

struct McpServices {
  McpPolicy policy;
  std::shared_ptr<McpCatalogue> catalogue;
  std::shared_ptr<McpInspector> inspector;
  std::shared_ptr<McpServerRegistry> registry;
  std::shared_ptr<const mcp::McpHost> host;
};

}  // namespace corvane::mcp
