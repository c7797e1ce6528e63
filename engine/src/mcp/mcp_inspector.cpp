#include "mcp/mcp_inspector.h"

namespace corvane::mcp {

std::shared_ptr<McpInspector> new_mcp_inspector() { return std::make_shared<McpInspector>(); }

}  // namespace corvane::mcp
