/*
 * Answers catalogue queries, tool calls and re-inventories from in-memory maps that the test
 * fills, with no real server behind them. A call is recorded, resolved to one catalogue entry,
 * then answered from the scripts stored under that entry's qualified name. One mutex guards all
 * the state and isn't recursive, so a method that uses another locking method must release it
 * first. Scripts are kept apart from the catalogue, so a script for a tool no server lists has no
 * effect until `set_tools` adds it.
 */
#include "support/fake_mcp_host.h"

#include <fmt/format.h>

namespace corvane::testing {

using mcp::McpCallResult;
using mcp::McpToolEntry;
using invocation::targets::ToolDispatchError;

McpToolEntry mcp_tool(std::string server, std::string name, std::string description, json::Value schema) {
  McpToolEntry entry;
  entry.server = std::move(server);
  entry.name = std::move(name);
  entry.description = std::move(description);
  entry.input_schema = std::move(schema);
  return entry;
}

void FakeMcpHost::set_tools(const std::string& server, std::vector<McpToolEntry> tools) {
  std::lock_guard lock(mutex_);
  servers_[server] = std::move(tools);
}

void FakeMcpHost::set_result(const std::string& qualified_name, json::Value result, bool is_error) {
  std::lock_guard lock(mutex_);
  // Doesn't clear a failure scripted for the same name; the failure keeps winning in
  // `mcp_client_call_tool`.
  results_[qualified_name] = McpCallResult{std::move(result), is_error};
}

void FakeMcpHost::set_failure(const std::string& qualified_name, ToolDispatchError error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(qualified_name, std::move(error));
}

void FakeMcpHost::set_reinventory_failure(const std::string& server, EngineError error) {
  std::lock_guard lock(mutex_);
  // Takes effect only once `set_tools` has made the server known, since `reinventory_server`
  // checks that first.
  reinventory_failures_.insert_or_assign(server, std::move(error));
}

std::vector<std::string> FakeMcpHost::called_names() const {
  std::lock_guard lock(mutex_);
  return called_names_;
}

std::vector<json::Value> FakeMcpHost::called_args() const {
  std::lock_guard lock(mutex_);
  return called_args_;
}

std::vector<std::string> FakeMcpHost::reinventoried() const {
  std::lock_guard lock(mutex_);
  return reinventoried_;
}

std::size_t FakeMcpHost::count_catalogue_tools() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [server, tools] : servers_) count += tools.size();
  return count;
}

std::vector<McpToolEntry> FakeMcpHost::list_catalogue_tools() const {
  std::lock_guard lock(mutex_);
  std::vector<McpToolEntry> entries;
  // The map is ordered, so entries come out by server name, and within a server in the order the
  // test gave them.
  for (const auto& [server, tools] : servers_) entries.insert(entries.end(), tools.begin(), tools.end());
  return entries;
}

std::optional<McpToolEntry> FakeMcpHost::get_catalogue_tool(std::string_view qualified_name) const {
  std::lock_guard lock(mutex_);
  for (const auto& [server, tools] : servers_) {
    for (const McpToolEntry& entry : tools) {
      if (entry.qualified_name() == qualified_name) return entry;
    }
  }
  return std::nullopt;
}

std::vector<McpToolEntry> FakeMcpHost::find_catalogue_tools_by_name(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<McpToolEntry> out;
  for (const auto& [server, tools] : servers_) {
    for (const McpToolEntry& entry : tools) {
      if (entry.name == name) out.push_back(entry);
    }
  }
  return out;
}

std::vector<McpToolEntry> FakeMcpHost::list_catalogue_tools_of_server(std::string_view server) const {
  std::lock_guard lock(mutex_);
  auto found = servers_.find(server);
  // An unknown server and a known one with no tools both give an empty list; only
  // `reinventory_server` tells them apart.
  return found == servers_.end() ? std::vector<McpToolEntry>{} : found->second;
}

tl::expected<McpCallResult, ToolDispatchError> FakeMcpHost::mcp_client_call_tool(std::string_view tool,
                                                                                 const json::Value& args,
                                                                                 std::string_view, std::stop_token) const {
  {
    // This block ends before the lookups below because they lock the same mutex. Recording comes
    // first, so names that turn out unknown or ambiguous are recorded too, and both lists grow
    // under one lock so that equal indexes belong to the same call.
    std::lock_guard lock(mutex_);
    called_names_.emplace_back(tool);
    called_args_.push_back(args);
  }
  std::optional<McpToolEntry> entry;
  if (tool.find(invocation::kQualifiedToolSeparator) != std::string_view::npos) {
    entry = get_catalogue_tool(tool);
  } else {
    auto serving = find_catalogue_tools_by_name(tool);
    // If servers "a" and "b" both list "search", a bare "search" fails with AmbiguousTool naming
    // "a" and "b"; with only "a" listing it, the call goes on as a's tool.
    if (serving.size() > 1) {
      std::vector<std::string> servers;
      for (const auto& match : serving) servers.push_back(match.server);
      return tl::unexpected(ToolDispatchError{ToolDispatchError::AmbiguousTool{std::string(tool), std::move(servers)}});
    }
    if (serving.size() == 1) entry = std::move(serving.front());
  }
  if (!entry) return tl::unexpected(ToolDispatchError{ToolDispatchError::UnknownTool{std::string(tool)}});

  // `entry` is a copy, so a `set_tools` that runs between the lookup and this lock can't
  // invalidate it.
  std::lock_guard lock(mutex_);
  const std::string qualified = entry->qualified_name();
  // Scripts are looked up by qualified name even when the caller passed a bare one. A failure is
  // tried before a result, and a tool with neither echoes its qualified name, which shows the test
  // how a bare name was resolved.
  if (auto failure = failures_.find(qualified); failure != failures_.end()) return tl::unexpected(failure->second);
  if (auto result = results_.find(qualified); result != results_.end()) return result->second;
  return McpCallResult{json::Value{{"content", json::Value::array({{{"type", "text"}, {"text", qualified}}})}}, false};
}

Result<void> FakeMcpHost::reinventory_server(std::string_view server, std::stop_token) const {
  std::lock_guard lock(mutex_);
  // Recorded before the checks, so attempts that fail are listed as well.
  reinventoried_.emplace_back(server);
  if (!servers_.contains(server)) return fail(EngineError::internal(fmt::format("unknown server {}", server)));
  if (auto failure = reinventory_failures_.find(server); failure != reinventory_failures_.end()) {
    return fail(failure->second);
  }
  return {};
}

}  // namespace corvane::testing
