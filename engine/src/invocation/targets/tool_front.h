#pragma once
// What the tool fronts (MCP, cell) share: the gateway handle a caller passes in, the reply it
// gets back, and the invocation every front builds. A front never fails: it turns every
// outcome, denials included, into text for the model and reports the verdict only through
// `status`.
// Plain values; the functions keep no state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "invocation/invocation.h"
#include "invocation/kinds.h"
#include "invocation/provenance.h"

namespace corvane::invocation::gateway {
class GlobalGateway;
}

namespace corvane::invocation::targets {

// The gateway a front call goes through and the run mode its principal records.
struct GatewayHandle {
  std::shared_ptr<gateway::GlobalGateway> gateway;
  RunMode run_mode = RunMode::Interactive;
};

// What a tool front answers.
struct GatewayToolReply {
  std::string text;                     // for the model
  std::vector<Provenance> provenance;   // read from the outcome's detail
  std::optional<std::string> notice;    // MCP drift only
  ActionStatus status = ActionStatus::Failed;  // the outcome's (`action_status_of`)

  bool operator==(const GatewayToolReply&) const = default;
};

// The invocation of a front: principal {thread id, agent "cli", the handle's run mode}.
Invocation build_tool_invocation(const GatewayHandle& handle, std::string_view thread_id, TargetKind kind,
                                 TargetRef target, json::Value payload);

}  // namespace corvane::invocation::targets
