/*
 * Decides which MCP tool, if any, a requested name stands for. The engine's reserved names are
 * ruled out first, then a name with the separator is looked up directly, and a bare name counts
 * only when a single catalogue entry serves it. `mcp_host_handles_tool` asks the same resolver, so
 * both follow one set of rules.
 */
#include "invocation/targets/mcp_host.h"

#include <array>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::invocation::targets {
namespace {

// The engine's own tool names that an MCP tool never shadows. The one list of them: the
// engine's table of built-in tools takes it from here when it is built.
constexpr std::array<std::string_view, 34> kEngineToolNames = {
    "sh",        "ls",        "run",        "cmd",           "cat",         "exec",        "eval",
    "bash",      "edit",      "grep",       "glob",          "rank",        "read",        "list",
    "find",      "shell",     "popen",      "check",         "write",       "system",      "execvp",
    "search",    "render",    "command",    "list_dir",      "read_file",   "edit_file",   "subprocess",
    "write_file", "render_doc", "delete_file", "create_file", "spawn_process", "render_markdown",
};

// Matched as prefixes with the dot included: "file.copy" is reserved, "filename" is not. Entries
// must be lower case, because the name is lowered before the comparison.
constexpr std::array<std::string_view, 12> kEngineToolNamespaces = {
    "file.", "media.", "search.", "storage.", "report.", "sys.", "system.", "transfer.", "research.", "doc.", "cell.",
    "connector.",
};

}  // namespace

std::string McpToolEntry::qualified_name() const { return fmt::format("{}{}{}", server, kQualifiedToolSeparator, name); }

bool is_reserved_tool_name(std::string_view name) {
  // A qualified name is never reserved, so an MCP tool that shares a name with an engine tool can
  // still be reached through its server's qualified name.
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

namespace corvane::invocation::targets {

std::optional<McpToolEntry> mcp_host_resolve_tool(const McpHost& host, std::string_view name) {
  if (is_reserved_tool_name(name)) return std::nullopt;
  if (name.find(kQualifiedToolSeparator) != std::string_view::npos) return host.get_catalogue_tool(name);
  std::vector<McpToolEntry> serving = host.find_catalogue_tools_by_name(name);
  // No match and several matches both give nothing: when two servers offer the same bare name,
  // neither is picked, and the caller has to qualify it.
  if (serving.size() != 1) return std::nullopt;
  return std::move(serving.front());
}

bool mcp_host_handles_tool(const McpHost& host, std::string_view name) {
  return mcp_host_resolve_tool(host, name).has_value();
}

}  // namespace corvane::invocation::targets
