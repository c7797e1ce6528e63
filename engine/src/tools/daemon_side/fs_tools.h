#pragma once
// The built-in file tools of the agent, carried out inside a run's working directory: read,
// write, edit, delete, list a folder, search contents, match names, rank files, run a shell
// command and run the project's check. Every answer is one text for the model, failures
// included; every path the model names is confined to the working directory first. Blocking
// (file-system work and the shell run on the calling thread); safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "tools/daemon_side/tool_outcome.h"

namespace corvane::tools::daemon_side {

// Output limits, in characters.
inline constexpr size_t kReadWholeChars = 4000;
inline constexpr size_t kReadPageChars = 8000;
inline constexpr size_t kListChars = 4000;
inline constexpr size_t kGrepChars = 6000;
inline constexpr std::uint64_t kGrepDefaultMax = 100;

// Runs the tool `tool` (matched exactly: "read_file", "write_file", "edit", "edit_file",
// "delete_file", "list_dir", "grep", "search", "glob", "rank", "shell", "check") with the
// model's `params`; any other name gives "unknown tool '{tool}'". Parameters are read
// leniently (see tools/tool_params.h). Failure texts begin "denied:", "read error",
// "write error", "edit error", "edit write error", "delete error", "list error",
// "grep: invalid regex", "grep needs", or are the shell tool's own.
std::string dispatch_fs_tool(std::string_view working_directory, std::string_view tool, const json::Value& params);

// How one run is carried out. `trusted` answers, for this run alone, whether "shell" and
// "check" may run commands; none asks `shell_tool_allowed` (the trust store) at the call. The
// model daemon passes its workspace's flag: its own home holds no trust store, and runs of
// different workspaces overlap.
struct FsToolOptions {
  std::optional<bool> trusted;
};

// The text of the run, and its status, as the tool itself says (never read from the text:
// reading a file whose contents say "read error" succeeds): Denied for a path outside the
// working directory or inside its .git folder; Failed for the other failures named above, the
// edit's no-match and several-match guidance, glob's and rank's refusals, an unknown tool, and
// a shell or check whose command was refused, failed to start, timed out or exited other than
// 0. Finding nothing (grep, glob, rank) succeeds.
FsToolOutcome dispatch_fs_tool(std::string_view working_directory, std::string_view tool, const json::Value& params,
                               const FsToolOptions& options);

}  // namespace corvane::tools::daemon_side
