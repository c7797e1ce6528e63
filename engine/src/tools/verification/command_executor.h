#pragma once
// Timed command execution for verification: syntax checkers, import tests and the like must
// not hang the agent, so every command runs under a hard time limit, always in the workspace
// sandbox (WorkspaceWrite, whatever CORVANE_SANDBOX says), without the account key in its
// environment. Verification reaches the runner through `CommandExecutor`, so tests can stand
// in for it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::tools::verification {

// What one timed command gave back. Plain owned data.
struct ExecOutput {
  std::string stdout_text;          // invalid UTF-8 replaced
  std::string stderr_text;          // invalid UTF-8 replaced, or the start-failure text
  std::optional<int> exit_code;     // absent when a signal ended it or it never started
  bool timed_out = false;           // the command was still running at the limit and was killed
  bool sandboxed = false;           // it ran inside an OS sandbox
};

// How verification runs commands. Implementations are shared between threads and must be
// safe to call concurrently.
class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  virtual bool program_on_path(std::string_view program) const = 0;
  // Runs `command` through "sh -c" in `working_directory`. Blocks until it ends or `limit`
  // passes; never fails: every outcome is an `ExecOutput`.
  virtual ExecOutput run(std::string_view working_directory, std::string_view command, bool allow_network,
                         std::chrono::nanoseconds limit) const = 0;
};

// The production executor: the host's sandbox through `run_sandboxed_command`. Stateless.
class SandboxedExecutor final : public CommandExecutor {
 public:
  bool program_on_path(std::string_view program) const override;
  ExecOutput run(std::string_view working_directory, std::string_view command, bool allow_network,
                 std::chrono::nanoseconds limit) const override;
};

// Runs `command` in `working_directory` on the tool commands' one road (`tool_command_line`)
// in WorkspaceWrite mode whatever CORVANE_SANDBOX says (the network taken away unless
// `allow_network`, where the kernel lets bubblewrap take it): refused as a shell command is
// where bubblewrap is installed but makes no sandbox, plain "sh -c" only on a machine with no
// sandbox at all. At the limit the command's whole process group is killed and the output so far
// kept; when the command itself ends, whatever it left running is killed too, so a background
// process holding its output cannot keep the call waiting. A start failure gives stderr
// "failed to spawn: {system text}".
ExecOutput run_sandboxed_command(std::string_view working_directory, std::string_view command, bool allow_network,
                                 std::chrono::nanoseconds limit);

}  // namespace corvane::tools::verification
