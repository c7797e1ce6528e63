#include "mcp/mcp_server_registry.h"

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "mcp/mcp_policy.h"

namespace corvane::mcp {
namespace {

constexpr std::string_view kLogTarget = "corvane_engine::cli::mcp_host";

// The name as a warning shows it: quoted, control characters escaped, at most 60 characters.
std::string shown_name(std::string_view name) {
  return json::to_compact(json::Value(std::string(take_chars(to_utf8_lossy(name), 60))));
}

std::vector<McpToolEntry> catalogue_entries(const std::string& server, std::vector<RawToolSpec> specs) {
  std::vector<McpToolEntry> entries;
  entries.reserve(specs.size());
  for (auto& spec : specs) {
    if (!is_valid_tool_name(spec.name)) {
      log_warn(kLogTarget, fmt::format("[mcp] server '{}': tool {} left out: a tool name is 1 to {} letters, digits, "
                                       "'_', '-' or '.'",
                                       server, shown_name(spec.name), kMaxToolNameChars));
      continue;
    }
    McpToolEntry entry;
    entry.server = server;
    entry.risk = combined_tool_risk(spec);
    entry.name = std::move(spec.name);
    entry.description = std::move(spec.description);
    entry.input_schema = std::move(spec.input_schema);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

McpServerRegistry::McpServerRegistry(std::shared_ptr<McpCatalogue> catalogue) : catalogue_(std::move(catalogue)) {}

Result<void> McpServerRegistry::register_mcp_server(McpServerConfig config, std::shared_ptr<McpTransport> transport,
                                                    std::stop_token stop) {
  const std::string id = config.id;
  const bool enabled = config.enabled;
  std::shared_ptr<McpTransport> replaced;
  {
    McpServerState fresh{std::move(config), std::nullopt, transport, std::nullopt,
                         enabled ? McpServerStatus::Pending : McpServerStatus::Disabled};
    std::unique_lock write(mutex_);
    auto [state, inserted] = servers_.try_emplace(id);
    if (!inserted) replaced = std::move(state->second.transport);
    state->second = std::move(fresh);
  }
  replaced.reset();
  if (!enabled) {
    catalogue_->remove_server_tools(id);
    return {};
  }
  auto tools = transport->list_tools(std::move(stop));
  if (!tools) {
    std::unique_lock write(mutex_);
    if (auto state = servers_.find(id); state != servers_.end()) {
      state->second.status = McpServerStatus::Failed;
      state->second.last_error = tools.error().display();
    }
    return fail(tools.error());
  }
  store_listing(id, std::move(*tools));
  return {};
}

Result<void> McpServerRegistry::reinventory_mcp_server(std::string_view id, std::stop_token stop) {
  auto state = server(id);
  if (!state) return fail(EngineError::internal(fmt::format("unknown server {}", id)));
  if (!state->config.enabled) return {};
  auto tools = state->transport->list_tools(std::move(stop));
  if (!tools) return fail(tools.error());
  store_listing(std::string(id), std::move(*tools));
  return {};
}

void McpServerRegistry::store_listing(const std::string& id, std::vector<RawToolSpec> tools) {
  catalogue_->replace_server_tools(id, catalogue_entries(id, std::move(tools)));
  std::unique_lock write(mutex_);
  if (auto state = servers_.find(id); state != servers_.end()) {
    state->second.status = McpServerStatus::Ready;
    state->second.last_listed_at = wall_now();
    state->second.last_error.reset();
  }
}

std::shared_ptr<McpTransport> McpServerRegistry::transport_of(std::string_view id) const {
  std::shared_lock read(mutex_);
  auto found = servers_.find(id);
  return found == servers_.end() ? nullptr : found->second.transport;
}

std::optional<McpServerState> McpServerRegistry::server(std::string_view id) const {
  std::shared_lock read(mutex_);
  auto found = servers_.find(id);
  if (found == servers_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> McpServerRegistry::server_ids() const {
  std::shared_lock read(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, state] : servers_) ids.push_back(id);
  return ids;
}

std::shared_ptr<McpServerRegistry> new_mcp_server_registry(std::shared_ptr<McpCatalogue> catalogue) {
  return std::make_shared<McpServerRegistry>(std::move(catalogue));
}

void start_mcp_servers(const std::vector<McpConfigEntry>& entries, McpServerRegistry& registry,
                       const McpTransportFactory& make_transport, std::stop_token stop) {
  const auto tokens_dir = config::resolve_data_dir("CORVANE_MCP_TOKENS_DIR", "mcp-tokens");
  for (const auto& entry : entries) {
    McpServerConfig server = mcp_server_config_from_entry(entry, tokens_dir);
    auto transport = make_transport(server);
    Result<void> registered =
        transport ? registry.register_mcp_server(std::move(server), std::move(*transport), stop)
                  : Result<void>(tl::unexpected(transport.error()));
    if (!registered) {
      log_warn(kLogTarget,
               fmt::format("[mcp] server '{}' failed to start: {}", entry.name, registered.error().display()));
    }
  }
}

}  // namespace corvane::mcp
