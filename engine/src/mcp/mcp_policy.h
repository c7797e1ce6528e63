#pragma once
// `McpPolicy`: which MCP tools run without asking, which are refused, read once at boot from
// `CORVANE_MCP_DENY`, `CORVANE_MCP_AUTO_ALLOW` (comma-separated tool names) and
// `CORVANE_MCP_ALLOW_WRITE`. Read-only after boot; a plain value.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::mcp {

struct McpPolicy {
  std::vector<std::string> auto_allow;
  std::vector<std::string> deny;
  bool allow_read = true;
  bool allow_write = false;

  bool operator==(const McpPolicy&) const = default;
};

// The value split at ",", each piece trimmed of Unicode white space, empty pieces dropped;
// empty when unset or not UTF-8.
std::vector<std::string> read_env_list(std::string_view variable);

// `allow_write` only for `CORVANE_MCP_ALLOW_WRITE` exactly "1": writing tools run unasked
// only when the operator said so plainly.
McpPolicy load_mcp_policy_from_env();

}  // namespace corvane::mcp
