/*
 * Resolves tool names against the host's catalogue and decides which names belong to MCP. Routing
 * wants exactly one match for a bare name, while the agent's test is content with one or more, so
 * an ambiguous name counts as MCP yet resolves to nothing.
 */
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

bool is_mcp_tool_name(const McpHost* host, std::string_view name) {
  if (split_qualified_tool(name)) return true;
  if (host == nullptr || name.empty() || is_reserved_tool_name(name)) return false;
  return !host->find_catalogue_tools_by_name(name).empty();
}

std::optional<std::pair<std::string_view, std::string_view>> split_qualified_tool(std::string_view name) {
  const std::size_t at = name.find(kQualifiedToolSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  // Both views point into the caller's string and must not outlive it. "a::b::c" gives "a" and
  // "b::c"; "::x" gives an empty server.
  return std::pair{name.substr(0, at), name.substr(at + kQualifiedToolSeparator.size())};
}

std::optional<std::string> McpHost::unrouted_reason(std::string_view tool) const {
  auto parts = split_qualified_tool(tool);
  // None therefore does not prove that a tool was found: a bare name gets it too.
  if (!parts || get_catalogue_tool(tool)) return std::nullopt;
  // This default knows servers only by their entries, so one that lists no tools also reads as
  // unknown.
  if (list_catalogue_tools_of_server(parts->first).empty()) {
    return fmt::format("unknown MCP server '{}'", parts->first);
  }
  return fmt::format("MCP server '{}' has no tool '{}'", parts->first, parts->second);
}

}  // namespace corvane::mcp
