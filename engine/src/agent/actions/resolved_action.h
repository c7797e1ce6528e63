#pragma once
// One tool action as every guard in front of it sees it, resolved once at the top of tool
// dispatch: where its name goes, and for a built-in the normalised name and params the router
// runs, the worker capability that serves it (when the catalogue holds one), every string
// parameter that names a path, contained in the workspace, and whether it changes files. The
// edit guard, the self-approval guard, the grant an approval leaves, the checkpoint and the
// router read it and derive none of it again. Resolving reads the live worker catalogue and
// whether a typed edit's file exists; it runs nothing. Plain values.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tools/routed_action.h"

namespace corvane::agent {
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::actions {

// Where a tool name goes: an MCP server tool, a cell's tool, a catalogue connector's tool, or
// a built-in (file tools and shell).
struct ToolRoute {
  enum class Kind : std::uint8_t { Mcp, Cell, Connector, Builtin };
  Kind kind = Kind::Builtin;
  std::string target;  // the cell id, or the connector's slug or name that matched
  std::string tool;    // the cell's tool; empty for the other routes
  bool write_cell = false;

  bool operator==(const ToolRoute&) const = default;
};

// A string parameter that names a path inside the workspace.
struct NamedPath {
  std::string key;              // the parameter
  std::string given;            // as the model wrote it
  std::filesystem::path inside;  // contained in the workspace (`contain_path_in_workspace`)

  bool operator==(const NamedPath&) const = default;
};

struct ResolvedAction {
  std::string tool;  // as the model wrote it
  ToolRoute route;
  // ---- built-in actions only ----
  tools::RoutedAction routed;             // the normalised name and params the router runs
  std::optional<std::string> capability;  // the worker capability that serves it
  // Every non-empty string parameter but the texts an action writes ("content", "search",
  // "replace", "text", "patch") that names a path inside the workspace, in parameter order
  // (a copy or a move has two).
  std::vector<NamedPath> paths;
  // Changes the workspace's files, by its name or by the capability that serves it:
  // "WRITE_FILE", "write" and "create_file" all run as "file.create".
  bool changes_files = false;

  // The "path" parameter's entry; none when it names no path inside the workspace.
  const NamedPath* path() const;
};

// The built-in resolution of `tool` with `args` in `workspace` (the route left Builtin).
ResolvedAction resolve_builtin_action(const std::filesystem::path& workspace, std::string_view tool,
                                      const json::Value& args);

// The route of `tool` in the run's context; for a built-in, with everything above.
ResolvedAction resolve_action(const AgentToolContext& context, std::string_view tool, const json::Value& args);

}  // namespace corvane::agent::actions
