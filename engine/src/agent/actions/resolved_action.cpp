#include "agent/actions/resolved_action.h"

#include "agent/action_facts.h"
#include "agent/actions/tool_dispatch.h"
#include "agent/tool_context.h"
#include "tools/live_workers.h"
#include "tools/path_confinement.h"

namespace corvane::agent::actions {
namespace {

// Texts an action writes, never paths.
bool is_written_text(std::string_view key) {
  return key == "content" || key == "search" || key == "replace" || key == "text" || key == "patch";
}

std::vector<NamedPath> named_paths(const std::filesystem::path& workspace, const json::Value& args) {
  std::vector<NamedPath> paths;
  if (!args.is_object()) return paths;
  for (const auto& [key, value] : args.items()) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty() || is_written_text(key)) continue;
    const std::string& given = value.get_ref<const std::string&>();
    if (auto inside = tools::contain_path_in_workspace(workspace.string(), given)) {
      paths.push_back({key, given, std::move(*inside)});
    }
  }
  return paths;
}

}  // namespace

const NamedPath* ResolvedAction::path() const {
  for (const NamedPath& named : paths) {
    if (named.key == "path") return &named;
  }
  return nullptr;
}

ResolvedAction resolve_builtin_action(const std::filesystem::path& workspace, std::string_view tool,
                                      const json::Value& args) {
  ResolvedAction action;
  action.tool = std::string(tool);
  action.routed = tools::normalize_routed_action(workspace, tool, args);
  action.capability = tools::resolve_worker_capability_for_action(*tools::live_worker_catalogue(), action.routed.name,
                                                                  action.routed.params);
  action.paths = named_paths(workspace, args);
  action.changes_files = is_file_mutating_action(tool) || is_file_mutating_action(action.routed.name) ||
                         (action.capability && (tools::is_mutating_worker_op(*action.capability) ||
                                                is_file_mutating_action(*action.capability)));
  return action;
}

ResolvedAction resolve_action(const AgentToolContext& context, std::string_view tool, const json::Value& args) {
  ToolRoute route = route_agent_tool(context, tool);
  if (route.kind != ToolRoute::Kind::Builtin) {
    ResolvedAction action;
    action.tool = std::string(tool);
    action.route = std::move(route);
    return action;
  }
  return resolve_builtin_action(context.workspace, tool, args);
}

}  // namespace corvane::agent::actions
