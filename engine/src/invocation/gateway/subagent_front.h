#pragma once
// The sub-agent front: how the pipeline's node runner and the agent loop ask which specialist
// should take a task. The request goes through the gateway as a subagent invocation (target
// "resolve", operation "resolve"), so grants, plugins, the breaker and the journal apply, and
// the outcome comes back as a `Selection` or an Internal error. A fallback selection is a
// success. Keeps no state.

#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include "core/error.h"
#include "invocation/targets/subagent_request.h"
#include "invocation/targets/tool_front.h"

namespace corvane::invocation::gateway {

// Errors (Internal): "subagent selection decode: {}" for a reply that is no `Selection`;
// "{policy}: {reason} — {guidance}" for a denial ("unknown", "denied", "" without a record);
// the detail's "detail" text for any other failure, else "subagent selection failed".
Result<targets::Selection> select_subagent_via_gateway(targets::SubAgentRequest request,
                                                       const targets::GatewayHandle& handle, std::string_view thread_id,
                                                       std::optional<std::string> plan_id,
                                                       std::optional<std::string> node_id, std::stop_token stop = {});

}  // namespace corvane::invocation::gateway
