#include "mcp/mcp_policy.h"

#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::mcp {

std::vector<std::string> read_env_list(std::string_view variable) {
  auto value = env_setting(variable);
  std::vector<std::string> out;
  if (!value) return out;
  std::string_view rest = *value;
  while (true) {
    auto comma = rest.find(',');
    std::string_view piece = trim_unicode(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

McpPolicy load_mcp_policy_from_env() {
  McpPolicy policy;
  policy.deny = read_env_list("CORVANE_MCP_DENY");
  policy.auto_allow = read_env_list("CORVANE_MCP_AUTO_ALLOW");
  policy.allow_write = env_get("CORVANE_MCP_ALLOW_WRITE") == std::optional<std::string>("1");
  return policy;
}

}  // namespace corvane::mcp
