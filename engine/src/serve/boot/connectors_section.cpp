#include "serve/boot/connectors_section.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cells/cell_defs.h"
#include "cells/http_cells_registry.h"
#include "config/data_dirs.h"
#include "config/trust_store.h"
#include "core/status_line.h"
#include "invocation/grant/served_admission.h"
#include "cells/cell_target.h"
#include "cells/connector_catalogue.h"
#include "cells/connector_client.h"
#include "cells/connector_target.h"
#include "mcp/mcp_target.h"
#include "mcp/connected_mcp_host.h"
#include "mcp/mcp_services.h"
#include "published_config/config_document.h"

namespace corvane::serve::boot {
namespace {

namespace fs = std::filesystem;
using cells::ConnectorRegistry;

fs::path workspace_dir() {
  std::error_code error;
  fs::path current = fs::current_path(error);
  return error ? fs::path(".") : current;
}

// The workspace's own servers start only when the workspace lies in a trusted directory; the
// user's servers always do. Answers the MCP services and the names of the servers kept.
std::shared_ptr<const mcp::McpServices> start_mcp(std::vector<std::string>& admitted, std::stop_token stop) {
  const fs::path workspace = workspace_dir();
  auto entries = mcp::load_mcp_json_servers(config::resolve_home_dir(), workspace);
  const bool trusted = config::is_path_trusted(config::load_trust_store(), workspace.string());
  auto filter = mcp::drop_untrusted_project_mcp_servers(std::move(entries), trusted);
  if (!filter.dropped.empty()) {
    status_line(fmt::format(
        "SECURITY — skipped {} project-sourced MCP server(s) in an untrusted workspace ({}). Run `/trust` to allow "
        "this directory to auto-start its .mcp.json servers.",
        filter.dropped.size(), fmt::join(filter.dropped, ", ")));
  }
  for (const auto& entry : filter.kept) admitted.push_back(entry.name);

  auto services = std::make_shared<mcp::McpServices>();
  services->catalogue = mcp::new_mcp_catalogue();
  services->registry = mcp::new_mcp_server_registry(services->catalogue);
  mcp::start_mcp_servers(filter.kept, *services->registry, mcp::make_mcp_transport, stop);
  services->inspector = mcp::new_mcp_inspector();
  services->policy = mcp::load_mcp_policy_from_env();
  services->host = std::make_shared<const mcp::ConnectedMcpHost>(
      services->policy, mcp::McpClient{services->registry, services->inspector});
  return services;
}

// The registry of the home directory's files plus the served configuration's cells; every
// cell added is written back to cells.json. A cell that fails its checks is left out quietly.
std::shared_ptr<cells::HttpCellsRegistry> load_cells(const published_config::ResolvedConfig* served,
                                                     std::vector<std::string>& admitted) {
  auto registry = cells::new_cells_registry();
  registry->set_cells_base_dir(config::resolve_home_dir());
  registry->load_cells_registry();
  if (served != nullptr) {
    auto defs = cells::parse_cell_defs(served->cells);
    if (!defs.empty()) status_line(fmt::format("cells registry — {} from config", defs.size()));
    for (auto& def : defs) (void)registry->upsert_published_cell(std::move(def));
  }
  for (const auto& cell : registry->list_cells()) admitted.push_back(cell.id);
  return registry;
}

// From the configuration as last resolved, not the served one: the catalogue is what the
// account last published, also when this start serves nothing.
std::shared_ptr<const ConnectorRegistry> load_connectors(const published_config::ResolvedConfig* latest,
                                                         std::vector<std::string>& admitted) {
  ConnectorRegistry registry;
  if (latest != nullptr) registry = cells::parse_connector_catalogue(latest->connectors);
  if (!registry.connectors.empty() || !registry.rejected.empty()) {
    status_line(fmt::format("connectors registry — {} admitted, {} rejected (sandbox-only)",
                            registry.connectors.size(), registry.rejected.size()));
  }
  // A connector target may be named by id or by slug: the scope admits both.
  for (const auto& connector : registry.connectors) {
    admitted.push_back(connector.id);
    if (connector.slug != connector.id) admitted.push_back(connector.slug);
  }
  return std::make_shared<const ConnectorRegistry>(std::move(registry));
}

}  // namespace

ConnectorsSection run_connectors_section(invocation::targets::TargetTable& table,
                                         const published_config::ResolvedConfig* served,
                                         const published_config::ResolvedConfig* latest, std::stop_token stop) {
  using cells::CellTarget;
  using cells::ConnectorTarget;
  using cells::HttpConnectorClient;
  using invocation::targets::register_invocation_target;
  using mcp::McpTarget;
  ConnectorsSection section;
  std::vector<std::string> mcp_names, cell_ids, connector_names;

  section.mcp = start_mcp(mcp_names, stop);
  register_invocation_target(table, std::make_shared<const McpTarget>(section.mcp->host));

  section.cells = load_cells(served, cell_ids);
  register_invocation_target(table, std::make_shared<const CellTarget>(section.cells));

  section.connectors = load_connectors(latest, connector_names);
  register_invocation_target(
      table, std::make_shared<const ConnectorTarget>(section.connectors, std::make_shared<const HttpConnectorClient>()));

  auto scope = invocation::grant::ServedAdmission::from_lists(mcp_names, cell_ids, connector_names);
  status_line(fmt::format("issued scope (floor:authz authority) — {}", scope.log_form()));
  invocation::grant::install_served_admission(std::move(scope));
  return section;
}

}  // namespace corvane::serve::boot
