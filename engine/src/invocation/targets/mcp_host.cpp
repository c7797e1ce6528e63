#include "invocation/targets/mcp_host.h"

#include <array>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::invocation::targets {
namespace {

constexpr std::array<std::string_view, 30> kEngineToolNames = {
    "sh",         "ls",        "run",         "cmd",         "cat",         "exec",   "eval",     "bash",
    "edit",       "shell",     "popen",       "check",       "write",       "system", "search",   "render",
    "command",    "read_file", "edit_file",   "write_file",  "create_file", "delete_file", "list_dir",
    "subprocess", "grep",      "glob",        "rank",        "read",        "list",   "find",
};

constexpr std::array<std::string_view, 12> kEngineToolNamespaces = {
    "file.", "media.", "search.", "storage.", "report.", "sys.", "system.", "transfer.", "research.", "doc.", "cell.",
    "connector.",
};

}  // namespace

std::string McpToolEntry::qualified_name() const { return fmt::format("{}{}{}", server, kQualifiedToolSeparator, name); }

bool is_reserved_tool_name(std::string_view name) {
  if (name.empty() || name.find(kQualifiedToolSeparator) != std::string_view::npos) return false;
  const std::string lower = to_lower_ascii(name);
  for (std::string_view reserved : kEngineToolNames) {
    if (lower == reserved) return true;
  }
  for (std::string_view prefix : kEngineToolNamespaces) {
    if (std::string_view(lower).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace corvane::invocation::targets
