#pragma once
// The boot step that brings up the engine's outside tool sources and fixes which of them
// invocations may reach: the MCP servers of the two `.mcp.json` files (the workspace's only
// when the workspace is trusted), the cells registry with the served configuration's cells,
// the connectors of the cached configuration's catalogue, and the issued scope naming what was
// admitted. Runs once, on the boot's thread, inside the boot hub; it never stops the boot.

#include <memory>
#include <stop_token>

#include "invocation/targets/target.h"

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
// both are only read during the call.
ConnectorsSection run_connectors_section(invocation::targets::TargetTable& table,
                                         const published_config::ResolvedConfig* served,
                                         const published_config::ResolvedConfig* latest, std::stop_token stop = {});

}  // namespace corvane::serve::boot
