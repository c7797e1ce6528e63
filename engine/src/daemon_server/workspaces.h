#pragma once
// Workspaces: working directories a client registers under an opaque id, and tool runs in them
// through the file tools, behind the trust gate: in a workspace the client did not mark
// trusted, the mutating tools are refused (as an ordinary result) and the reading tools run.
// Workspaces live in the daemon's memory, outlive the connection that opened them and are not
// checked against the file system.

#include <string>
#include <string_view>

#include "daemon/protocol.h"
#include "daemon_server/server_state.h"

namespace corvane::daemon_server {

// "ws_" and a random version-4 UUID as 32 lower-case hex digits (35 characters).
std::string new_workspace_id();

// The tools refused in an untrusted workspace: the built-in tools (compared exactly) that the
// tool table says change the workspace's files or run a command ("check" included, whose test
// or build command runs in the shell).
bool is_mutating_tool(std::string_view tool);

daemon::RespBody open_workspace(DaemonServerState& state, const daemon::OpenWorkspaceRequest& request);
// Always `workspace_closed`, known id or not.
daemon::RespBody close_workspace(DaemonServerState& state, const daemon::CloseWorkspaceRequest& request);
// `exec_result` with the tool's text and its status (the denial text with the status Denied and
// the cause "untrusted workspace" for a refused tool), or `error` for an
// unknown workspace or a run that ended without a text. The workspace's `trusted` flag, not
// the daemon's own trust store, decides whether the shell may run.
daemon::RespBody exec_in_workspace(DaemonServerState& state, const daemon::ExecRequest& request);

}  // namespace corvane::daemon_server
