#pragma once
// `McpServices`: what boot builds for MCP and shares between the MCP target and the rest of
// the engine: the call policy, the tool catalogue, the inspector, the server registry, and the
// host (`ConnectedMcpHost`) through which the MCP target, the agent's tool dispatch and the
// prompt's MCP section reach them. Set once at boot, then read-only; the parts are each safe
// to share.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "mcp/mcp_host.h"
#include "mcp/mcp_catalogue.h"
#include "mcp/mcp_inspector.h"
#include "mcp/mcp_policy.h"
#include "mcp/mcp_server_registry.h"

namespace corvane::mcp {

// What the boot left to say on the first turn (the project servers it held back), said once.
// Safe from any thread.
class FirstTurnNotice {
 public:
  explicit FirstTurnNotice(std::string text) : text_(std::move(text)) {}
  // The text the first time, none after.
  std::optional<std::string> take() {
    if (taken_.exchange(true)) return std::nullopt;
    return text_;
  }

 private:
  const std::string text_;
  std::atomic<bool> taken_{false};
};

struct McpServices {
  McpPolicy policy;
  std::shared_ptr<McpCatalogue> catalogue;
  std::shared_ptr<McpInspector> inspector;
  std::shared_ptr<McpServerRegistry> registry;
  std::shared_ptr<const mcp::McpHost> host;
  // None when the boot held no project server back.
  std::shared_ptr<FirstTurnNotice> held_back_notice;
};

}  // namespace corvane::mcp
