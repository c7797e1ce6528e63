#pragma once

// Boot phase 4, the gateway and its targets: the boot hub fills the target table, with the
// outside tool sources (MCP servers, cells, connectors) through the connectors section.

#include <chrono>
#include <memory>
#include <stop_token>

#include "invocation/targets/target.h"

// The boot step that wires the invocation layer once, before the broker is dialled: all
// twelve target slots (worker, sub-agent, search, model, artifact, hop; MCP, cell and
// connector through the connectors section; refusing stubs for fleet, host and
// microsandbox), the published token limits and component caps, the process-wide gateway
// journaling every invocation, the default direct model route, the reviewer and the gateway
// adaptor. It never fails: a configuration part that is absent or unusable is skipped. Runs
// once, on the boot's thread; what it returns lives for the process and is shared by reference.
namespace corvane {
namespace agent::review {
class ModelResponseReviewer;
}
namespace cells {
struct ConnectorRegistry;
class HttpCellsRegistry;
}
namespace invocation::gateway {
class GlobalGateway;
}
namespace mcp {
struct McpServices;
}
namespace published_config {
struct ResolvedConfig;
}
namespace research {
class ResearchFront;
struct ResearchState;
}
namespace routing {
class RoutingClient;
class ModelTarget;
}
namespace skills {
class ModelSkillProposer;
}
}  // namespace corvane

namespace corvane::serve::boot {

struct BootHub {
  // Present when review is on: the cached configuration's "review" is enabled, or
  // `CORVANE_REVIEW` is exactly "1".
  std::shared_ptr<agent::review::ModelResponseReviewer> reviewer;
  // Present when the served configuration names an adaptation model.
  std::shared_ptr<skills::ModelSkillProposer> gateway_adaptor;
  // Absent when `CORVANE_CONNECTORS` is "0".
  std::shared_ptr<const mcp::McpServices> mcp_host;
  std::shared_ptr<cells::HttpCellsRegistry> cells_registry;
  std::shared_ptr<const cells::ConnectorRegistry> connector_catalogue;
  // The research engine the search target runs on; present only when research is on, so
  // turns offer the research action exactly then.
  std::shared_ptr<const research::ResearchFront> research;
  // The gateway the hub built (the process-wide one after it) and its model target.
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway;
  std::shared_ptr<const routing::ModelTarget> model_target;
};

// `research_seeds` null: research is off and the search target is unbound. `served` may be
// null (nothing published). `routing_client` is the boot's routing model client; the model
// target runs on a copy of it carrying the served token limits. `latest` is the configuration
// as last resolved (`ArteryOutcome::latest`, may be null): the connectors and the reviewer
// follow it. Both configurations are only read during the call. `boot_started` is when the
// boot began: the wait for MCP servers ends a fixed time after it (`run_connectors_section`).
BootHub build_boot_hub(std::shared_ptr<const research::ResearchState> research_seeds,
                       std::shared_ptr<const routing::RoutingClient> routing_client,
                       const published_config::ResolvedConfig* served,
                       const published_config::ResolvedConfig* latest, std::stop_token stop = {},
                       std::chrono::steady_clock::time_point boot_started = std::chrono::steady_clock::now());

}  // namespace corvane::serve::boot

// The boot step that brings up the engine's outside tool sources and fixes which of them
// invocations may reach: the MCP servers of the two `.mcp.json` files (the workspace's only
// when the workspace is trusted), the cells registry with the served configuration's cells,
// the connectors of the cached configuration's catalogue, and the issued scope naming what was
// admitted. Runs once, on the boot's thread, inside the boot hub; it never stops the boot.
namespace corvane {
namespace cells {
class HttpCellsRegistry;
}
namespace cells {
struct ConnectorRegistry;
}
namespace mcp {
struct McpServices;
}
namespace published_config {
struct ResolvedConfig;
}
}  // namespace corvane

namespace corvane::serve::boot {

struct ConnectorsSection {
  std::shared_ptr<const mcp::McpServices> mcp;
  std::shared_ptr<cells::HttpCellsRegistry> cells;
  std::shared_ptr<const cells::ConnectorRegistry> connectors;
};

// Fills the mcp, cell and connector slots of `table` and installs the issued scope, printing
// the SECURITY, cells, connectors and issued-scope lines. `served` (the served configuration)
// and `latest` (the configuration as last resolved, `ArteryOutcome::latest`) may be null;
// both are only read during the call. The MCP servers' first listings are waited for until
// `boot_started` plus `mcp::kMcpBootWait`: ten seconds of boot in all, whatever came before.
ConnectorsSection run_connectors_section(
    invocation::targets::TargetTable& table, const published_config::ResolvedConfig* served,
    const published_config::ResolvedConfig* latest, std::stop_token stop = {},
    std::chrono::steady_clock::time_point boot_started = std::chrono::steady_clock::now());

}  // namespace corvane::serve::boot
