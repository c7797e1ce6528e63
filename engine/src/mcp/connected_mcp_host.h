#pragma once
// MCP: the servers the engine reaches over the Model Context Protocol, their tool catalogue
// and the client that calls them. Tier 7: it may include its own tier and every lower one.
//
// `ConnectedMcpHost`: the MCP host of a serving engine, over the servers boot registered. It
// answers the MCP target and the agent loop from the shared catalogue, calls tools through the
// MCP client under the boot's call policy, and lists a server's tools again on demand. It
// keeps no state of its own, so tools that registration or a re-inventory add are callable at
// once. Built once at boot after the catalogue, registry, inspector and policy; safe from any
// thread.

#include <memory>

#include "mcp/mcp_host.h"
#include "mcp/mcp_catalogue.h"
#include "mcp/mcp_client.h"
#include "mcp/mcp_policy.h"

namespace corvane::mcp {

class ConnectedMcpHost final : public mcp::McpHost {
 public:
  ConnectedMcpHost(McpPolicy policy, McpClient client);

  std::size_t count_catalogue_tools() const override;
  std::vector<McpToolEntry> list_catalogue_tools() const override;
  std::optional<McpToolEntry> get_catalogue_tool(std::string_view qualified_name) const override;
  std::vector<McpToolEntry> find_catalogue_tools_by_name(std::string_view name) const override;
  std::vector<McpToolEntry> list_catalogue_tools_of_server(std::string_view server) const override;
  tl::expected<mcp::McpCallResult, McpDispatchError> mcp_client_call_tool(
      std::string_view tool, const json::Value& args, std::string_view thread_id, std::stop_token stop) const override;
  std::optional<std::string> unrouted_reason(std::string_view tool) const override;
  Result<void> reinventory_server(std::string_view server, std::stop_token stop) const override;

 private:
  // Set at construction, then read-only.
  const McpPolicy policy_;
  const McpClient client_;
  const std::shared_ptr<McpCatalogue> catalogue_;
};

}  // namespace corvane::mcp
