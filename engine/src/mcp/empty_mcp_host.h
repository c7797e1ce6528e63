#pragma once
// MCP: the servers the engine reaches over the Model Context Protocol, their tool catalogue
// and the client that calls them. Tier 7: it may include its own tier and every lower one.
//
// `EmptyMcpHost`: the MCP host of an engine with no MCP server connected. Its catalogue is
// empty, every tool call is refused as an unknown tool and every re-inventory names the server
// as unknown. Boot hands it to the MCP target until real servers are wired. Stateless; safe
// from any thread.

#include "invocation/targets/mcp_host.h"

namespace corvane::mcp {

class EmptyMcpHost final : public invocation::targets::McpHost {
 public:
  std::size_t count_catalogue_tools() const override { return 0; }
  std::vector<invocation::targets::McpToolEntry> list_catalogue_tools() const override { return {}; }
  std::optional<invocation::targets::McpToolEntry> get_catalogue_tool(std::string_view) const override {
    return std::nullopt;
  }
  std::vector<invocation::targets::McpToolEntry> list_catalogue_tools_of_server(std::string_view) const override {
    return {};
  }
  std::vector<invocation::targets::McpToolEntry> lookup_catalogue_tools_by_index(std::string_view) const override {
    return {};
  }
  // "unknown tool: {tool}"
  tl::expected<invocation::targets::McpCallResult, invocation::targets::ToolDispatchError> mcp_client_call_tool(
      std::string_view tool, const json::Value& args, std::string_view thread_id, std::stop_token stop) const override;
  // "unknown server {server}"
  tl::expected<void, std::string> reinventory_server(std::string_view server, std::stop_token stop) const override;
};

}  // namespace corvane::mcp
