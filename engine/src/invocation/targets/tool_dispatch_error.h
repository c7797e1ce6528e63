#pragma once
// Why the MCP client could not dispatch a tool call, and the text the caller is shown. The MCP
// target hands the text on; the MCP host (a higher area) produces the error. The words for a
// call the user refused live here too, as every tool road (built-in, MCP) says them the same.

#include <string>
#include <string_view>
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
  // No one approved it: nobody could be asked, or the question got no answer.
  struct NeedsApproval {};
  // The user was asked and said no.
  struct DeniedByUser {
    std::string tool;
  };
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
  std::variant<UnknownTool, AmbiguousTool, BlockedByPolicy, NeedsApproval, DeniedByUser, NotRouted, TransportError,
               ServerError>
      cause;
};

// "unknown tool: {tool}", "ambiguous tool '{tool}': served by {a, b}. Qualify it as
// `<server>::{tool}`.", "blocked by policy", "needs approval", the user's no (`user_refusal`, core/action_outcome.h), the
// not-routed text as it is,
// "transport error: {text}",
// "server error: {text}".
std::string fmt_tool_dispatch_error(const ToolDispatchError& error);

}  // namespace corvane::invocation::targets
