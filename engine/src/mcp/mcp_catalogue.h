#pragma once
// `McpCatalogue`: the engine's one in-memory list of the tools that connected MCP servers
// offer, each under its qualified name "{server}::{tool}", with each server's qualified names
// in the order the server listed them. Created empty at boot; registration fills it server by
// server and replaces a server's tools as a whole. Nothing is written to disk.
//
// Shared by the registry, the MCP host and the boot; safe from any thread. `tools_mutex_` is
// taken before `by_server_mutex_` when both are held; results are copies.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/mcp_host.h"

namespace corvane::mcp {

using mcp::McpToolEntry;

class McpCatalogue {
 public:
  std::optional<McpToolEntry> get_catalogue_tool(std::string_view qualified_name) const;
  // Every entry, of any server, whose bare name is exactly `name`.
  std::vector<McpToolEntry> find_catalogue_tools_by_name(std::string_view name) const;
  // The entries the server's list names, in list order.
  std::vector<McpToolEntry> list_catalogue_tools_of_server(std::string_view server) const;
  std::size_t count_catalogue_tools() const;
  // Every entry of every server, in the order of their qualified names.
  std::vector<McpToolEntry> list_catalogue_tools() const;
  // Replaces the server's entries with `tools` (their `server` set to `server`); a repeated
  // name keeps the later entry and is listed twice. An empty list leaves an empty list. Both
  // locks are held for the whole replacement, so two overlapping replacements of one server
  // leave exactly the later list, never entries of both.
  void replace_server_tools(std::string_view server, std::vector<McpToolEntry> tools);
  void remove_server_tools(std::string_view server);

 private:
  mutable std::shared_mutex tools_mutex_;
  std::map<std::string, McpToolEntry, std::less<>> tools_;  // guarded by tools_mutex_
  mutable std::shared_mutex by_server_mutex_;
  std::map<std::string, std::vector<std::string>, std::less<>> by_server_;  // guarded by by_server_mutex_
};

std::shared_ptr<McpCatalogue> new_mcp_catalogue();

}  // namespace corvane::mcp
