#include "runtime/run_posture.h"

#include "runtime/task_context.h"

namespace corvane::runtime {

RunPostureFlags current_run_posture() {
  const auto& posture = current_task_context().run_posture;
  if (!posture) return {};
  return {posture->session_approved.load(), posture->workspace_trusted.load()};
}

}  // namespace corvane::runtime
