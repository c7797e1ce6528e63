#include "daemon_server/workspaces.h"

#include <exception>

#include <fmt/format.h>

#include "core/seams.h"
#include "invocation/builtin_tools.h"
#include "tools/daemon_side/fs_tools.h"

namespace corvane::daemon_server {
namespace {

std::string denial(std::string_view tool) {
  return fmt::format(
      "denied: this directory isn't trusted \xe2\x80\x94 '{}' (a mutating action) is unavailable in the sandbox. "
      "Reads are allowed; `/trust add` here to enable writes and shell.",
      tool);
}

}  // namespace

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
  // The system would cut such a path at the NUL and the tools would run in another folder.
  if (request.cwd.find('\0') != std::string::npos) {
    return daemon::ErrorReply{"workspace path holds a NUL byte; refusing it"};
  }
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
    return tools::daemon_side::dispatch_fs_tool(cwd, tool, args, tools::daemon_side::FsToolOptions{trusted});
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
