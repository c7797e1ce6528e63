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
  const auto probe = platform::sandbox_probe();
  const auto backend = probe.backend;
  platform::ProcessSpec spec;
  switch (backend) {
    case platform::SandboxBackend::Bubblewrap: {
      auto argv = bwrap_argv(working_directory, command, SandboxMode::WorkspaceWrite, !allow_network);
      if (!argv) {
        ExecOutput refused;
        refused.sandboxed = true;
        refused.stderr_text = std::move(argv.error());
        return refused;
      }
      spec.argv = std::move(*argv);
      break;
    }
    case platform::SandboxBackend::SandboxExec:
      spec.argv = sandbox_exec_argv(working_directory, command, SandboxMode::WorkspaceWrite, allow_network);
      break;
    case platform::SandboxBackend::None:
      // Bubblewrap installed but unable to make a sandbox: refused, never run unconfined.
      if (probe.bwrap_installed) {
        ExecOutput refused;
        refused.stderr_text = no_sandbox_refusal(SandboxMode::WorkspaceWrite, probe);
        return refused;
      }
      spec.argv = {"sh", "-c", std::string(command)};
      break;
  }
  spec.working_directory = std::string(working_directory);
  // Whatever the command started ends with it, also what left its process group.
  spec.reap_descendants = true;
  ExecOutput output;
  output.sandboxed = backend != platform::SandboxBackend::None;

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
