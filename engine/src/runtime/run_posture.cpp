#include "runtime/run_posture.h"

#include "runtime/task_context.h"

namespace corvane::runtime {
namespace {

std::atomic<std::uint64_t> next_run_id{1};

}  // namespace

RunPosture::RunPosture() : run_id(next_run_id.fetch_add(1)) {}

RunPostureFlags current_run_posture() {
  const auto& posture = current_task_context().run_posture;
  if (!posture) return {};
  return {posture->session_approved.load(), posture->workspace_trusted.load(), posture->run_id};
}

}  // namespace corvane::runtime
