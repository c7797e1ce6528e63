/*
 * Works on two maps, one holding the entries by qualified name and the other each server's
 * qualified names in list order. A replacement writes both together, while a listing for one
 * server reads its names from the second map and looks each up in the first. Readers share the
 * locks and writers hold them exclusively.
 */
#include "mcp/mcp_catalogue.h"

#include <mutex>

namespace corvane::mcp {

std::optional<McpToolEntry> McpCatalogue::get_catalogue_tool(std::string_view qualified_name) const {
  std::shared_lock read(tools_mutex_);
  auto found = tools_.find(qualified_name);
  if (found == tools_.end()) return std::nullopt;
  return found->second;
}

// Bare names are not keys, so this scans the whole map; several servers may offer the same name,
// and matches come in qualified-name order.
std::vector<McpToolEntry> McpCatalogue::find_catalogue_tools_by_name(std::string_view name) const {
  std::vector<McpToolEntry> out;
  std::shared_lock read(tools_mutex_);
  for (const auto& [key, entry] : tools_) {
    if (entry.name == name) out.push_back(entry);
  }
  return out;
}

std::vector<McpToolEntry> McpCatalogue::list_catalogue_tools_of_server(std::string_view server) const {
  std::vector<std::string> names;
  {
    // This lock is released before tools_mutex_ is taken; holding both in this order could
    // deadlock with replace_server_tools.
    std::shared_lock read(by_server_mutex_);
    auto found = by_server_.find(server);
    if (found == by_server_.end()) return {};
    names = found->second;
  }
  std::vector<McpToolEntry> out;
  std::shared_lock read(tools_mutex_);
  for (const auto& name : names) {
    // A name whose entry went away between the two locks is skipped.
    if (auto found = tools_.find(name); found != tools_.end()) out.push_back(found->second);
  }
  return out;
}

std::size_t McpCatalogue::count_catalogue_tools() const {
  std::shared_lock read(tools_mutex_);
  return tools_.size();
}

std::vector<McpToolEntry> McpCatalogue::list_catalogue_tools() const {
  std::shared_lock read(tools_mutex_);
  std::vector<McpToolEntry> out;
  out.reserve(tools_.size());
  for (const auto& [key, entry] : tools_) out.push_back(entry);
  return out;
}

void McpCatalogue::replace_server_tools(std::string_view server, std::vector<McpToolEntry> tools) {
  std::unique_lock write_tools(tools_mutex_);
  std::unique_lock write_servers(by_server_mutex_);
  // Old entries go first, so with a::x and a::y replaced by a::y and a::z, a::x disappears.
  if (auto old = by_server_.find(server); old != by_server_.end()) {
    for (const auto& name : old->second) tools_.erase(name);
  }
  std::vector<std::string> names;
  for (auto& entry : tools) {
    // Set before qualified_name() is called, so the key carries this server's name.
    entry.server = std::string(server);
    std::string qualified = entry.qualified_name();
    names.push_back(qualified);
    tools_.insert_or_assign(std::move(qualified), std::move(entry));
  }
  by_server_.insert_or_assign(std::string(server), std::move(names));
}

void McpCatalogue::remove_server_tools(std::string_view server) {
  std::vector<std::string> names;
  {
    std::unique_lock write(by_server_mutex_);
    auto found = by_server_.find(server);
    if (found == by_server_.end()) return;
    names = std::move(found->second);
    by_server_.erase(found);
  }
  std::unique_lock write(tools_mutex_);
  for (const auto& name : names) tools_.erase(name);
}

std::shared_ptr<McpCatalogue> new_mcp_catalogue() { return std::make_shared<McpCatalogue>(); }

}  // namespace corvane::mcp
