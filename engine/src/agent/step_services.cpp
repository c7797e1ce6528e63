#include "agent/step_services.h"

#include "core/json.h"
#include "tools/verification/command_executor.h"
#include "tools/verification/verification_run.h"

namespace corvane::agent {

ToolOutcome device_use_unavailable(AgentToolContext&, const json::Value&, std::stop_token) {
  return {"device use is not enabled for this configuration (add a Device Use vision model in the Console and enable "
          "device-use in the execution flow)",
          false};
}

std::optional<tools::verification::VerifyReport> verify_created_files(const VerifyRequest& request) {
  static const tools::verification::SandboxedExecutor executor;
  return tools::verification::run_verification(request.workspace, request.changed_paths, request.task, executor,
                                               request.docker);
}

}  // namespace corvane::agent
