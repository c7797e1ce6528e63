#pragma once
// The daemon side's tool table: the built-in tools of the agent, carried out inside a run's
// working directory: read, write, edit, delete, list a folder, search contents, match names,
// rank files, run a shell command and run the project's check. Every answer is one text for
// the model, failures included; every path the model names is confined to the working
// directory first. The shell runs one command line through "sh -c", confined by the OS sandbox
// that CORVANE_SANDBOX asks for, and only in trusted directories (or with CORVANE_AGENT_SHELL
// exactly "1"). Blocking (file-system work and the shell run on the calling thread); safe from
// any thread, several runs share nothing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/action_outcome.h"

namespace corvane::tools::daemon_side {

// Output limits, in characters.
inline constexpr size_t kReadWholeChars = 4000;
inline constexpr size_t kReadPageChars = 8000;
inline constexpr size_t kListChars = 4000;
inline constexpr size_t kGrepChars = 6000;
inline constexpr size_t kShellOutputChars = 4000;
inline constexpr std::uint64_t kGrepDefaultMax = 100;

// Runs the tool `tool` (matched exactly: "read_file", "write_file", "edit", "edit_file",
// "delete_file", "list_dir", "grep", "search", "glob", "rank", "shell", "check") with the
// model's `params`; any other name gives "unknown tool '{tool}'". Parameters are read
// leniently (see tools/tool_params.h). Failure texts begin "denied:", "read error",
// "write error", "edit error", "edit write error", "delete error", "list error",
// "grep: invalid regex", "grep needs", or are the shell tool's own.
std::string dispatch_daemon_tool(std::string_view working_directory, std::string_view tool, const json::Value& params);

// How one run is carried out. `trusted` answers, for this run alone, whether "shell" and
// "check" may run commands; none asks `shell_tool_allowed` (the trust store) at the call. The
// model daemon passes its workspace's flag: its own home holds no trust store, and runs of
// different workspaces overlap.
struct DaemonToolOptions {
  std::optional<bool> trusted;
};

// The text of the run, and its status, as the tool itself says (never read from the text:
// reading a file whose contents say "read error" succeeds): Denied for a path outside the
// working directory or inside its .git folder; Failed for the other failures named above, the
// edit's no-match and several-match guidance, glob's and rank's refusals, an unknown tool, and
// a shell or check whose command was refused, failed to start, timed out or exited other than
// 0. Finding nothing (grep, glob, rank) succeeds.
ActionOutcome dispatch_daemon_tool(std::string_view working_directory, std::string_view tool, const json::Value& params,
                               const DaemonToolOptions& options);

// The shell.

// The limit of one shell command when CORVANE_SHELL_TIMEOUT_SECS does not set another.
inline constexpr std::chrono::seconds kDefaultShellTimeout{600};

// True when CORVANE_AGENT_SHELL is exactly "1", else whether the trust store holds the
// directory (a missing store holds nothing).
bool shell_tool_allowed(std::string_view directory);

// CORVANE_SHELL_TIMEOUT_SECS when it is a whole number of seconds above zero, else 600 s.
std::chrono::seconds shell_timeout();

// Runs `command` (as given, not trimmed) in `working_directory` and answers: standard output,
// then "\n[stderr] " and standard error when there is any, then "\n[exit {code}]" (-1 when a
// signal ended it), the whole cut to 4000 characters. A command past the shell time limit is
// killed with everything it started; the text keeps its output so far, adds a line saying it
// timed out, and ends "[exit -1]". Refusals and failures are texts too: the "shell disabled"
// text for an untrusted directory, "empty command", "shell error: {cause}".
std::string run_shell_tool(std::string_view working_directory, std::string_view command);

// The cause of a shell run that the time limit ended.
inline constexpr std::string_view kShellTimedOutCause = "timed out";

// One shell run with its trust decided by the caller (`trusted` stands for the trust-store
// question above). A command that ran is Ok whatever its exit code, with "exit {code}" as the
// cause when that is not 0; a refusal, "empty command", a "shell error: " and a command the
// time limit ended (cause "timed out") failed.
using ShellOutcome = ActionOutcome;
ShellOutcome run_shell_tool(std::string_view working_directory, std::string_view command, bool trusted);

}  // namespace corvane::tools::daemon_side
