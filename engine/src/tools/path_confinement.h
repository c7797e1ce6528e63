#pragma once
// Keeping every path the model names inside the run's working directory. A request leads out
// by an absolute path elsewhere, by ".." components, or through a symbolic link (also one that
// the request passes through before ".." or that does not resolve yet); all are refused.
// Pure functions over the file system's current state; safe to call from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sandbox.h"

namespace corvane::tools {

// The path rebuilt from its components without touching the file system: "." components
// dropped, ".." removing the last normal component built so far (nothing at the root or at
// the start of a relative path), a leading "/" kept; doubled and trailing slashes add nothing.
// "/w/sub/../file" gives "/w/file"; "" and "." give "".
std::string normalize_path_lexically(std::string_view path);

// The path a file tool must use for `requested` inside `working_directory`, or none when the
// request leads outside it:
// - an absolute request must lie under the working directory, both compared lexically
//   normalised and component by component (/w/abc is not under /w/ab); it comes back
//   normalised;
// - a relative request may never climb above its start ("a/../b" passes, "a/../../b" and
//   "../w/x" do not); it comes back as the working directory joined with the request as
//   written; an empty request names the working directory;
// - then the request is resolved as the kernel would open it, links followed and missing
//   folders taken as the plain folders a tool would create, and the result must lie inside
//   the working directory's real path.
// A request holding a NUL byte or bytes that are not UTF-8 is refused: it would name a
// different path than the text the model sent shows. A working directory that cannot be
// resolved leaves the lexical checks alone to decide.
std::optional<std::string> contain_path_in_workspace(std::string_view working_directory, std::string_view requested);

// The project's list of MCP servers, which the engine starts at boot, on the host.
inline constexpr std::string_view kProjectMcpFile = ".mcp.json";

// The workspace paths that neither a sandboxed command, a file tool nor a media worker may
// change: ".git" (a planted hook or `core.fsmonitor` setting would run on the host at the
// user's next git command), ".corvane" (the workspace's own approvals and hooks: an agent that
// wrote them would approve itself) and ".mcp.json" (a server planted there would start at the
// next boot). The first two are folders, the last a file; the sandbox holds an absent one
// read-only all the same.
inline constexpr std::array<std::string_view, 3> kProtectedWorkspacePaths = {".git", ".corvane", kProjectMcpFile};

// Whether `contained` (a path `contain_path_in_workspace` admitted) is, links followed, one of
// the working directory's protected paths or lies inside one.
bool lands_in_protected_folder(std::string_view working_directory, std::string_view contained);
// What the file tools answer for a path that leads out of the working directory.
inline constexpr std::string_view kPathEscapeRefusal = "denied: path escapes the working directory";

// What a file tool answers for such a path: what the sandbox's read-only mount of the folder
// makes the shell say, "denied: {path}: Read-only file system".
std::string protected_folder_refusal(std::string_view path);

// Whether `path` equals `base` or lies below it (platform/sandbox holds the one test).
using platform::path_within;

}  // namespace corvane::tools
