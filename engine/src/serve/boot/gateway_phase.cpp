#include "serve/boot/gateway_phase.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/review/response_reviewer.h"
#include "cells/cell_defs.h"
#include "cells/cell_target.h"
#include "cells/connector_catalogue.h"
#include "cells/connector_client.h"
#include "cells/connector_target.h"
#include "cells/http_cells_registry.h"
#include "config/data_dirs.h"
#include "config/trust_store.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "invocation/chain/evaluator_chain.h"
#include "invocation/chain/verdict_sink.h"
#include "invocation/gateway/direct.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/grant/served_admission.h"
#include "invocation/targets/artifact_target.h"
#include "invocation/targets/builtin_artifact_source.h"
#include "invocation/targets/hop.h"
#include "invocation/targets/stub.h"
#include "invocation/gateway/subagent_target.h"
#include "invocation/targets/worker_target.h"
#include "mcp/connected_mcp_host.h"
#include "mcp/mcp_services.h"
#include "mcp/project_server_trust.h"
#include "mcp/mcp_target.h"
#include "published_config/config_document.h"
#include "published_config/config_selection.h"
#include "research/local_research_store.h"
#include "research/research_engine.h"
#include "research/search_target.h"
#include "routing/component_token_caps.h"
#include "routing/model_target.h"
#include "routing/routing_client.h"
#include "routing/token_limits.h"
#include "skills/model_skill_proposer.h"

namespace corvane::serve::boot {
namespace {

using namespace invocation::targets;
using invocation::gateway::ModelFrontContext;
using invocation::gateway::SubAgentTarget;
using research::SearchTarget;
using routing::ModelTarget;
using invocation::TargetKind;

// The model target runs on a copy of the routing client that shares its clients and state and
// carries the served configuration's token limits; the served caps are installed process-wide.
std::shared_ptr<const ModelTarget> build_model_target(const std::shared_ptr<const routing::RoutingClient>& routing_client,
                                                      const published_config::ResolvedConfig* served) {
  auto copy = std::make_shared<routing::RoutingClient>(*routing_client);
  if (served != nullptr) {
    copy->limits = routing::parse_token_limits(served->token_limits);
    auto caps = routing::parse_component_token_caps(served->token_caps);
    if (!caps.empty()) status_line(fmt::format("token caps (published): {} cap(s) active", caps.size()));
    routing::install_component_token_caps(std::move(caps));
  }
  return std::make_shared<const ModelTarget>(std::move(copy), routing_client);
}

// Runs get their briefs through the gateway this hub builds: it does not exist yet (the
// research engine is one of its targets), so the binding names the process-wide gateway,
// which the hub installs below.
std::shared_ptr<const research::ResearchState> with_synthesis(const research::ResearchState& state,
                                                             std::shared_ptr<const ModelTarget> model_target) {
  auto bound = std::make_shared<research::ResearchState>(state);
  bound->synthesis = research::SynthesisBinding{ModelFrontContext{nullptr, std::move(model_target)}};
  return bound;
}

}  // namespace

BootHub build_boot_hub(std::shared_ptr<const research::ResearchState> research_seeds,
                       std::shared_ptr<const routing::RoutingClient> routing_client,
                       const published_config::ResolvedConfig* served,
                       const published_config::ResolvedConfig* latest, std::stop_token stop,
                       std::chrono::steady_clock::time_point boot_started) {
  BootHub hub;
  TargetTable table = new_stub_target_table();
  register_invocation_target(table, std::make_shared<const WorkerTarget>());
  register_invocation_target(table, std::make_shared<const SubAgentTarget>());
  hub.model_target = build_model_target(routing_client, served);
  register_invocation_target(table, hub.model_target);

  const bool research_bound = research_seeds != nullptr;
  auto research = research_bound ? research::new_research_engine_with(with_synthesis(*research_seeds, hub.model_target))
                                 : research::new_research_engine();
  if (research_bound) {
    hub.research = research;
    research::install_local_research_store();
  }
  register_invocation_target(table, std::make_shared<const SearchTarget>(std::move(research)));
  register_invocation_target(table, std::make_shared<const ArtifactTarget>(std::make_shared<BuiltinArtifactSource>()));
  register_invocation_target(table, std::make_shared<const HopTarget>());

  // Exactly "0", untrimmed, switches the section off; the slots keep their placeholders.
  if (env_switch_on("CORVANE_CONNECTORS")) {
    ConnectorsSection section = run_connectors_section(table, served, latest, stop, boot_started);
    hub.mcp_host = std::move(section.mcp);
    hub.cells_registry = std::move(section.cells);
    hub.connector_catalogue = std::move(section.connectors);
  }
  for (TargetKind kind : {TargetKind::Fleet, TargetKind::Host, TargetKind::Microsandbox}) {
    register_invocation_target(table, std::make_shared<const StubTarget>(kind));
  }

  hub.gateway = invocation::gateway::GlobalGateway::create(invocation::chain::build_evaluator_chain({}), std::move(table));
  hub.gateway->set_verdict_sink(std::make_shared<invocation::chain::JournalVerdictSink>());
  invocation::gateway::install_global_gateway(hub.gateway);
  status_line(fmt::format("L1/L2 gateway installed (worker + sub-agent + model + search {})",
                          research_bound ? "BOUND" : "unbound"));

  if (invocation::gateway::direct_routes().install_direct_route(routing_client, {hub.gateway, hub.model_target})) {
    status_line("direct model route installed (loop model calls L1-governed)");
  }

  if (served != nullptr) {
    if (auto model = published_config::adaptation_model_name(*served)) {
      hub.gateway_adaptor = std::make_shared<skills::ModelSkillProposer>(hub.gateway, hub.model_target, *model);
    }
  }
  // Decided by the configuration as last resolved, not the served one: with the configuration
  // step off, the cache of an earlier run still decides.
  if (agent::review::reviewer_switched_on(latest)) {
    status_line("reviewer ON (review verdicts journaled)");
    hub.reviewer = agent::review::new_model_response_reviewer({hub.gateway, hub.model_target});
  }
  return hub;
}

}  // namespace corvane::serve::boot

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
std::shared_ptr<const mcp::McpServices> start_mcp(std::vector<std::string>& admitted, std::stop_token stop,
                                                  std::chrono::steady_clock::time_point boot_started) {
  const fs::path workspace = workspace_dir();
  auto entries = mcp::load_mcp_json_servers(config::resolve_home_dir(), workspace);
  const config::TrustStore store = config::load_trust_store();
  const bool trusted = config::is_path_trusted(store, workspace.string());
  auto filter = mcp::drop_untrusted_project_mcp_servers(std::move(entries), trusted);
  if (!filter.dropped.empty()) {
    status_line(fmt::format(
        "SECURITY — skipped {} project-sourced MCP server(s) in an untrusted workspace ({}). Run `/trust` to allow "
        "this directory to auto-start its .mcp.json servers.",
        filter.dropped.size(), fmt::join(filter.dropped, ", ")));
  }
  auto services = std::make_shared<mcp::McpServices>();
  // A trusted folder starts only the servers it held when the user trusted it: an entry a
  // command or a file tool wrote later is not the user's choice.
  auto recorded = mcp::drop_unrecorded_project_mcp_servers(std::move(filter.kept), store, workspace);
  if (!recorded.dropped.empty()) {
    const std::string held_back = fmt::format(
        "SECURITY — did not start {} project MCP server(s) of {} added or changed since the folder was trusted ({}). "
        "Run `/trust add` to trust the folder as it is now and start them at the next start.",
        recorded.dropped.size(), workspace.string(), fmt::join(recorded.dropped, ", "));
    status_line(held_back);
    services->held_back_notice = std::make_shared<mcp::FirstTurnNotice>(held_back);
  }
  for (const auto& entry : recorded.kept) admitted.push_back(entry.name);

  services->catalogue = mcp::new_mcp_catalogue();
  services->registry = mcp::new_mcp_server_registry(services->catalogue);
  mcp::start_mcp_servers(recorded.kept, *services->registry, mcp::make_mcp_transport, stop,
                         boot_started + mcp::kMcpBootWait);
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
                                         const published_config::ResolvedConfig* latest, std::stop_token stop,
                                         std::chrono::steady_clock::time_point boot_started) {
  using cells::CellTarget;
  using cells::ConnectorTarget;
  using cells::HttpConnectorClient;
  using invocation::targets::register_invocation_target;
  using mcp::McpTarget;
  ConnectorsSection section;
  std::vector<std::string> mcp_names, cell_ids, connector_names;

  section.mcp = start_mcp(mcp_names, stop, boot_started);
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
