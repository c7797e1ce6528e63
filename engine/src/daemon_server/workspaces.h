#pragma once
// Workspaces: working directories a client registers under an opaque id, and tool runs in them
// through the file tools, behind the trust gate: in a workspace the client did not mark
// trusted, the mutating tools are refused (as an ordinary result) and the reading tools run.
// Workspaces live in the daemon's memory and outlive the connection that opened them. A folder is
// checked once, when it is opened (`workspace_refusal`).

#include <optional>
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

// Why `cwd` cannot be opened as a workspace, or none: "workspace path holds a NUL byte; refusing
// it", else "workspace {cwd} refused: {why}" for a path that is not absolute, that holds a ".."
// component, that is or lies inside a protected folder (tools/path_confinement.h: ".git",
// ".corvane"), or whose folders cannot be opened from the root without following a link (the
// opener's words: "refusing {folder}: it is a symbolic link", "open {cwd}: No such file or
// directory").
std::optional<std::string> workspace_refusal(std::string_view cwd);

// The reply to an open of a refused workspace: an `error` answer with the refusal's text, the
// connection left in step. The engine hands it to the action as a denial in these words.
daemon::ErrorReply refused_workspace_reply(std::string message);

daemon::RespBody open_workspace(DaemonServerState& state, const daemon::OpenWorkspaceRequest& request);
// Always `workspace_closed`, known id or not.
daemon::RespBody close_workspace(DaemonServerState& state, const daemon::CloseWorkspaceRequest& request);
// `exec_result` with the tool's text and its status (the denial text with the status Denied and
// the cause "untrusted workspace" for a refused tool), or `error` for an
// unknown workspace or a run that ended without a text. The workspace's `trusted` flag, not
// the daemon's own trust store, decides whether the shell may run.
daemon::RespBody exec_in_workspace(DaemonServerState& state, const daemon::ExecRequest& request);

}  // namespace corvane::daemon_server
