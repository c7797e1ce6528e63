#include "serve/boot/workers_step.h"

#include "daemon/tool_exec.h"
#include "invocation/targets/worker_execution.h"
#include "llm/external_cli/external_cli_command.h"
#include "workers/execution_service.h"
#include "workers/live_worker.h"

namespace corvane::serve::boot {

void install_worker_plane() {
  auto service = workers::worker_service();
  invocation::targets::install_live_worker_registry(service->catalogue().registry_view());
  invocation::targets::install_worker_execution_service(std::move(service));
  workers::install_live_workers();
  // External agent command lines run inside the local model daemon when this engine uses one;
  // the runner answers none otherwise, and the command then runs directly.
  llm::external_cli::install_cli_daemon_runner(
      [](const std::filesystem::path& cwd, std::string_view tool, const json::Value& args, std::stop_token stop) {
        return daemon::lmd_exec_tool(cwd, tool, args, std::move(stop));
      });
}

}  // namespace corvane::serve::boot
