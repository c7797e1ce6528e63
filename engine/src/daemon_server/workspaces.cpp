#include "daemon_server/workspaces.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/utf8_repair.h"
#include "invocation/builtin_tools.h"
#include "platform/safe_open.h"
#include "platform/sandbox.h"
#include "tools/daemon_side/tool_table.h"
#include "tools/path_confinement.h"

namespace corvane::daemon_server {
namespace {

std::string denial(std::string_view tool) {
  return fmt::format(
      "denied: this directory isn't trusted \xe2\x80\x94 '{}' (a mutating action) is unavailable in the sandbox. "
      "Reads are allowed; `/trust add` here to enable writes and shell.",
      tool);
}

// The first component of `cwd` (an absolute path) that is ".." or a protected name, with the
// path up to it; none when there is none.
std::optional<std::pair<std::string, std::string>> forbidden_component(std::string_view cwd) {
  std::string prefix;
  for (std::string_view name : platform::path_components(cwd)) {
    prefix += "/";
    prefix += name;
    const bool is_protected = std::find(tools::kProtectedWorkspaceFolders.begin(),
                                        tools::kProtectedWorkspaceFolders.end(),
                                        name) != tools::kProtectedWorkspaceFolders.end();
    if (name == ".." || is_protected) return std::pair{std::string(name), prefix};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> workspace_refusal(std::string_view cwd) {
  // The system would cut such a path at the NUL and the tools would run in another folder.
  if (cwd.find('\0') != std::string_view::npos) return std::string("workspace path holds a NUL byte; refusing it");
  const std::string shown = to_utf8_lossy(cwd);
  auto refused = [&](std::string_view why) { return fmt::format("workspace {} refused: {}", shown, why); };
  if (!cwd.starts_with('/')) return refused("it is not an absolute path");
  if (auto found = forbidden_component(cwd)) {
    if (found->first == "..") return refused("it climbs with \"..\"; give the folder's own path");
    // A workspace there would let the tools write the approvals, hooks or git settings of the
    // workspace around it, which the sandbox keeps read-only.
    return refused(fmt::format("it is, or lies inside, the protected folder {}", found->second));
  }
  // Opened from the root without following a link on the way: the folder the tools will use is
  // the one named, not wherever a link planted on the path leads.
  auto opened = platform::open_directory_below("/", std::string(cwd));
  if (!opened) return refused(opened.error().message());
  return std::nullopt;
}

daemon::ErrorReply refused_workspace_reply(std::string message) { return daemon::ErrorReply{std::move(message)}; }

std::string new_workspace_id() {
  std::string uuid = uuid_v4();
  std::erase(uuid, '-');
  return "ws_" + uuid;
}

bool is_mutating_tool(std::string_view tool) {
  const invocation::BuiltinTool* row = invocation::find_builtin_tool(tool);
  return row != nullptr && (row->traits.mutates_files || row->traits.runs_command);
}

daemon::RespBody open_workspace(DaemonServerState& state, const daemon::OpenWorkspaceRequest& request) {
  if (auto refusal = workspace_refusal(request.cwd)) return refused_workspace_reply(std::move(*refusal));
  auto id = new_workspace_id();
  std::lock_guard lock(state.workspaces_mutex);
  state.workspaces[id] = WorkspaceEntry{request.cwd, request.grants, request.trusted};
  return daemon::WorkspaceOpenedReply{std::move(id)};
}

daemon::RespBody close_workspace(DaemonServerState& state, const daemon::CloseWorkspaceRequest& request) {
  std::lock_guard lock(state.workspaces_mutex);
  state.workspaces.erase(request.workspace_id);
  return daemon::WorkspaceClosedReply{};
}

daemon::RespBody exec_in_workspace(DaemonServerState& state, const daemon::ExecRequest& request) {
  std::string cwd;
  bool trusted = false;
  {
    std::lock_guard lock(state.workspaces_mutex);
    auto it = state.workspaces.find(request.workspace_id);
    if (it == state.workspaces.end()) {
      return daemon::ErrorReply{fmt::format("unknown workspace '{}'", request.workspace_id)};
    }
    cwd = it->second.cwd;
    trusted = it->second.trusted;
  }
  if (!trusted && is_mutating_tool(request.tool)) {
    return daemon::ExecResultReply{denial(request.tool), ActionStatus::Denied, "untrusted workspace"};
  }
  auto run = state.exec_pool.submit(fmt::format("exec {}", request.tool), {}, [cwd, tool = request.tool,
                                                                               args = request.args, trusted] {
    return tools::daemon_side::dispatch_daemon_tool(cwd, tool, args, tools::daemon_side::DaemonToolOptions{trusted});
  });
  try {
    ActionOutcome ran = run.get();
    return daemon::ExecResultReply{std::move(ran.text), ran.status, std::move(ran.cause)};
  } catch (const std::exception& error) {
    return daemon::ErrorReply{fmt::format("broker exec join error: {}", error.what())};
  } catch (...) {
    return daemon::ErrorReply{"broker exec join error: the tool run failed"};
  }
}

}  // namespace corvane::daemon_server
