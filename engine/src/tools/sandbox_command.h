#pragma once
// How far a command the agent asked for is confined, and the command lines that confine it:
// bubblewrap on Linux, a sandbox-exec profile where a host offers that. The builders read the
// environment and the engine's directories and never run anything (`bwrap_argv` alone first
// clears the placeholders killed runs left); the backend comes from the process-wide probe of
// platform/sandbox. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "config/data_dirs.h"
#include "platform/sandbox.h"
#include "tools/sandbox_placeholders.h"

namespace corvane::tools {

enum class SandboxMode {
  Off,             // unconfined
  ReadOnly,        // the whole file system read-only; /tmp (private) and /dev writable
  WorkspaceWrite,  // as ReadOnly, plus the working directory writable except its .git
};

// From CORVANE_SANDBOX, read on every call and compared exactly: "0", "off", "none" give Off;
// "ro", "readonly", "read-only" ReadOnly; "1", "on", "workspace", "workspace-write"
// WorkspaceWrite; anything else (unset included) WorkspaceWrite when the host has a sandbox
// backend or bubblewrap is installed (even where it cannot make a sandbox: its commands are
// then refused, never run unconfined), else Off.
SandboxMode sandbox_mode_from_env();

// The engine's own directories that sandboxed commands must not read (config/data_dirs).
using config::engine_secret_dirs;

// What a sandboxed command never sees (each an empty tmpfs): the engine secret directories (the
// runtime folder, with the daemon's socket and lock, among them) and the folder of placeholder
// records, each as far as it exists.
std::vector<std::string> tool_sandbox_hidden_dirs();

// The hidden directory that is, or holds, the working directory (links resolved); none when
// the working directory lies outside them all.
std::optional<std::string> hidden_dir_holding(std::string_view working_directory,
                                              const std::vector<std::string>& hidden_dirs);

// The bubblewrap command line: "bwrap", the base flags, the read-only root, /dev, /proc, a
// private /tmp, the working directory writable in WorkspaceWrite (its protected folders, see
// below) or, in ReadOnly, bound back read-only when it lies in /tmp, then a tmpfs over each
// engine secret directory, "--chdir" and "sh", "-c", `command`.
// The protected folders ".git" and ".corvane" stay out of a WorkspaceWrite command's reach
// whether or not they exist: one that exists is bound back read-only; one that is missing is
// held by an empty read-only tmpfs ("--tmpfs" P "--remount-ro" P), so the command can neither
// create it nor put a file in it. Bubblewrap leaves that placeholder's mount point behind as an
// empty folder, which `PlaceholderMounts` (sandbox_placeholders.h) takes away after the run;
// what a killed run left behind is taken away here, before the line is built.
// A working directory that is, or lies inside, an engine secret directory is refused: "refused:
// the workspace {W} is inside the engine's data folder {D}".
tl::expected<std::vector<std::string>, std::string> bwrap_argv(std::string_view working_directory,
                                                               std::string_view command, SandboxMode mode,
                                                               bool isolate_network);
// The same with the directories to hide given explicitly; without "--proc /proc" when not
// `own_proc` (the nested form the probe found inside another bubblewrap, platform/sandbox.h).
std::vector<std::string> bwrap_argv_hiding(std::string_view working_directory, std::string_view command,
                                           SandboxMode mode, bool isolate_network,
                                           const std::vector<std::string>& hidden_dirs, bool own_proc = true);

// "sandbox-exec", "-p", the profile, "sh", "-c", `command`.
std::vector<std::string> sandbox_exec_argv(std::string_view working_directory, std::string_view command,
                                           SandboxMode mode, bool allow_network);
// The sandbox-exec profile, one rule a line; the working directory is written as a string of
// the profile language (a backslash or double quote in it escaped with a backslash).
std::string sandbox_exec_profile(std::string_view working_directory, SandboxMode mode, bool allow_network);

// The wrapper for a shell-tool command under the current settings: none (run "sh -c" as is)
// when the mode is Off, else the backend's argument vector, program first. Network access
// stays only with CORVANE_SANDBOX_NET exactly "1" (or when bubblewrap cannot take it away on
// this host). The error is the refusal text when a sandbox was asked for but the host has
// none: "CORVANE_SANDBOX={workspace-write|read-only} requested but no kernel sandbox is
// available (install bubblewrap on Linux / use macOS). Refusing to run the command
// unconfined."
// Where bubblewrap is installed but no probe ran, the refusal says so instead, with the probe's
// own error line: "CORVANE_SANDBOX={mode} in force but no kernel sandbox is available (bubblewrap
// is installed but cannot make a sandbox here: {line}). Refusing to run the command
// unconfined.", and the first such refusal of the process is said on standard error.
tl::expected<std::optional<std::vector<std::string>>, std::string> sandbox_command_for(
    std::string_view working_directory, std::string_view command);

// The one home of a tool command's line: the backend's wrapper for `mode` (as
// `sandbox_command_for` gives it, the network kept only when `allow_network` or when
// bubblewrap cannot take it away), "sh -c {command}" when the mode is Off, or the refusal when
// a sandbox was asked for and none can be made.
tl::expected<std::vector<std::string>, std::string> tool_command_line(std::string_view working_directory,
                                                                      std::string_view command, SandboxMode mode,
                                                                      bool allow_network);

// The mode of a command that must be confined whatever CORVANE_SANDBOX says (a verification
// command): WorkspaceWrite, except on a machine with no sandbox backend and no bubblewrap at
// all, where every command keeps the unconfined default that boot says.
SandboxMode confined_command_mode();

// What boot says when shell and check commands run unconfined by default: the host has no
// bubblewrap at all and CORVANE_SANDBOX is not set: "no bubblewrap on this machine: the agent's
// shell and check commands run unconfined (install bubblewrap to confine them, or set
// CORVANE_SANDBOX=off to run them so knowingly)". None otherwise.
std::optional<std::string> unconfined_default_notice();

// What standard error says of the refusals above, once: "shell and check commands are refused:
// bubblewrap is installed but cannot make a sandbox here ({line}); CORVANE_SANDBOX=off runs them
// unconfined".
std::string sandbox_refusal_line(const platform::SandboxProbe& probe);
// That line when shell and check commands are refused here under the current settings; none
// when they are sandboxed or switched off (or the host has no bubblewrap). Probes the host on
// first use.
std::optional<std::string> sandbox_refusal_notice();

// The refusal `sandbox_command_for` gives when the probe found no backend.
std::string no_sandbox_refusal(SandboxMode mode, const platform::SandboxProbe& probe);

}  // namespace corvane::tools
