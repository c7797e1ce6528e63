#pragma once
// The agent's shell: one command line run through "sh -c" in the run's working directory,
// confined by the OS sandbox that CORVANE_SANDBOX asks for, answered as one text for the
// model. Only in trusted directories (or with CORVANE_AGENT_SHELL exactly "1"). Blocking;
// several commands may run at once and share nothing.

#include <chrono>
#include <string>
#include <string_view>

#include "tools/daemon_side/tool_outcome.h"

namespace corvane::tools::daemon_side {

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

// One shell run with its trust decided by the caller (`trusted` stands for the trust-store
// question above), and whether the command ran and exited 0.
using ShellOutcome = FsToolOutcome;
ShellOutcome run_shell_tool(std::string_view working_directory, std::string_view command, bool trusted);

}  // namespace corvane::tools::daemon_side
