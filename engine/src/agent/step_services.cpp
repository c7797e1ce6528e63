/*
 * Hands a verification request's workspace, changed paths, task and docker setting to the
 * verification run, using one sandboxed executor that the first call builds and later calls share.
 */
#include "agent/step_services.h"

#include "core/json.h"
#include "tools/verification/command_executor.h"
#include "tools/verification/verification_run.h"

namespace corvane::agent {

std::optional<tools::verification::VerifyReport> verify_created_files(const VerifyRequest& request) {
  static const tools::verification::SandboxedExecutor executor;
  return tools::verification::run_verification(request.workspace, request.changed_paths, request.task, executor,
                                               request.docker);
}

}  // namespace corvane::agent
