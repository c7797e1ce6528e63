#pragma once
// Why the MCP client could not dispatch a tool call, and the text the caller is shown. The MCP
// target hands the text on; the MCP host (a higher area) produces the error.

#include <string>
#include <variant>
#include <vector>

namespace corvane::invocation::targets {

struct ToolDispatchError {
  struct UnknownTool {
    std::string tool;
  };
  struct AmbiguousTool {
    std::string tool;
    std::vector<std::string> servers;
  };
  struct BlockedByPolicy {};
  struct NeedsApproval {};
  // A qualified name that reaches no catalogued tool: why (the server is unknown, not
  // connected, still starting, or lacks the tool).
  struct NotRouted {
    std::string text;
  };
  struct TransportError {
    std::string text;
  };
  struct ServerError {
    std::string text;
  };
  std::variant<UnknownTool, AmbiguousTool, BlockedByPolicy, NeedsApproval, NotRouted, TransportError, ServerError>
      cause;
};

// "unknown tool: {tool}", "ambiguous tool '{tool}': served by {a, b}. Qualify it as
// `<server>::{tool}`.", "blocked by policy", "needs approval", the not-routed text as it is,
// "transport error: {text}",
// "server error: {text}".
std::string fmt_tool_dispatch_error(const ToolDispatchError& error);

}  // namespace corvane::invocation::targets
