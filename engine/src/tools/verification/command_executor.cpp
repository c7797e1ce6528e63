/*
 * Runs one verification command through the shared tool command line and turns every outcome into
 * an ExecOutput. A refusal or a failed start is told by text in stderr_text with exit_code left
 * absent, so callers need no separate error path.
 */
#include "tools/verification/command_executor.h"

#include <fmt/format.h>

#include "core/utf8_repair.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "tools/sandbox_command.h"
#include "tools/child_command.h"

namespace corvane::tools::verification {

bool SandboxedExecutor::program_on_path(std::string_view program) const { return platform::program_on_path(program); }

ExecOutput SandboxedExecutor::run(std::string_view working_directory, std::string_view command, bool allow_network,
                                  std::chrono::nanoseconds limit) const {
  return run_sandboxed_command(working_directory, command, allow_network, limit);
}

ExecOutput run_sandboxed_command(std::string_view working_directory, std::string_view command, bool allow_network,
                                 std::chrono::nanoseconds limit) {
  const SandboxMode mode = confined_command_mode();
  auto line = tool_command_line(working_directory, command, mode, allow_network);
  if (!line) {
    ExecOutput refused;
    // Nothing ran here, so the flag reports whether the host has a sandbox backend at all.
    refused.sandboxed = platform::sandbox_probe().backend != platform::SandboxBackend::None;
    refused.stderr_text = std::move(line.error());
    return refused;
  }
  platform::ProcessSpec spec;
  spec.argv = std::move(*line);
  spec.working_directory = std::string(working_directory);
  // Whatever the command started ends with it, also what left its process group.
  spec.reap_descendants = true;
  ExecOutput output;
  output.sandboxed = mode != SandboxMode::Off;

  // Made before the start, so that the protected folders are recorded while the command has them
  // mounted, and before spec is moved away, since it reads argv. Its destructor clears the empty
  // placeholders on both returns below.
  PlaceholderMounts placeholders(spec.argv);
  auto result = run_child_command(std::move(spec), limit);
  if (!result) {
    output.stderr_text = fmt::format("failed to spawn: {}", result.error());
    return output;
  }
  output.stdout_text = to_utf8_lossy(result->stdout_text);
  output.stderr_text = to_utf8_lossy(result->stderr_text);
  output.exit_code = result->exit_code;
  output.timed_out = result->timed_out;
  return output;
}

}  // namespace corvane::tools::verification
