/*
 * Builds the invocation for a tool front; only the run mode is read from the handle, and the
 * thread id is copied so the principal owns it.
 */
#include "invocation/targets/tool_front.h"

namespace corvane::invocation::targets {

Invocation build_tool_invocation(const GatewayHandle& handle, std::string_view thread_id, TargetKind kind,
                                 TargetRef target, json::Value payload) {
  Principal principal;
  principal.thread_id = std::string(thread_id);
  principal.agent_ref = "cli";
  principal.run_mode = handle.run_mode;
  return Invocation::create(std::move(principal), kind, std::move(target), std::move(payload));
}

}  // namespace corvane::invocation::targets
