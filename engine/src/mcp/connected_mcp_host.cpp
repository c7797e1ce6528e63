/*
 * Forwards each query to the catalogue and each call or re-inventory to the client and its
 * registry. The catalogue is the registry's own shared one, so both sides work on the same tools.
 */
#include "mcp/connected_mcp_host.h"

namespace corvane::mcp {

// catalogue_ is read through client_, not the moved-from parameter, so client_ must stay declared
// before catalogue_ in the class. The client's registry must not be null.
ConnectedMcpHost::ConnectedMcpHost(McpPolicy policy, McpClient client)
    : policy_(std::move(policy)), client_(std::move(client)), catalogue_(client_.registry->catalogue()) {}

std::size_t ConnectedMcpHost::count_catalogue_tools() const { return catalogue_->count_catalogue_tools(); }

std::vector<McpToolEntry> ConnectedMcpHost::list_catalogue_tools() const { return catalogue_->list_catalogue_tools(); }

std::optional<McpToolEntry> ConnectedMcpHost::get_catalogue_tool(std::string_view qualified_name) const {
  return catalogue_->get_catalogue_tool(qualified_name);
}

std::vector<McpToolEntry> ConnectedMcpHost::find_catalogue_tools_by_name(std::string_view name) const {
  return catalogue_->find_catalogue_tools_by_name(name);
}

std::vector<McpToolEntry> ConnectedMcpHost::list_catalogue_tools_of_server(std::string_view server) const {
  return catalogue_->list_catalogue_tools_of_server(server);
}

// The qualified name picks the free function, which takes the thread before the tool. A tool that
// reports an error still returns a value, with is_error set; only a failed dispatch takes the
// error path.
tl::expected<mcp::McpCallResult, McpDispatchError> ConnectedMcpHost::mcp_client_call_tool(
    std::string_view tool, const json::Value& args, std::string_view thread_id, std::stop_token stop) const {
  auto called = mcp::mcp_client_call_tool(client_, thread_id, tool, args, policy_, std::move(stop));
  if (!called) return tl::unexpected(std::move(called.error()));
  return mcp::McpCallResult{std::move(called->result), called->is_error};
}

std::optional<std::string> ConnectedMcpHost::unrouted_reason(std::string_view tool) const {
  return mcp_unrouted_reason(*client_.registry, tool);
}

Result<void> ConnectedMcpHost::reinventory_server(std::string_view server, std::stop_token stop) const {
  return client_.registry->reinventory_mcp_server(server, std::move(stop));
}

}  // namespace corvane::mcp
