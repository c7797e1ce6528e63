#include "mcp/mcp_host.h"

#include <fmt/format.h>

namespace corvane::mcp {

using invocation::is_reserved_tool_name;
using invocation::kQualifiedToolSeparator;

std::string McpToolEntry::qualified_name() const { return fmt::format("{}{}{}", server, kQualifiedToolSeparator, name); }

std::optional<McpToolEntry> mcp_host_resolve_tool(const McpHost& host, std::string_view name) {
  if (is_reserved_tool_name(name)) return std::nullopt;
  if (name.find(kQualifiedToolSeparator) != std::string_view::npos) return host.get_catalogue_tool(name);
  std::vector<McpToolEntry> serving = host.find_catalogue_tools_by_name(name);
  if (serving.size() != 1) return std::nullopt;
  return std::move(serving.front());
}

bool mcp_host_handles_tool(const McpHost& host, std::string_view name) {
  return mcp_host_resolve_tool(host, name).has_value();
}

}  // namespace corvane::mcp
