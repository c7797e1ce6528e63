#pragma once
// The model front's two helpers that every gated model call uses: building the invocation of
// a model call from a route and a payload, and reading a model call's outcome back as reply
// text or an `EngineError`. Stateless; safe from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/invocation.h"
#include "invocation/kinds.h"
#include "invocation/targets/model_payload.h"
#include "invocation/outcome.h"
#include "core/error.h"

namespace corvane::invocation::gateway {
class GlobalGateway;
}

namespace corvane::invocation::targets {

// What a caller hands the front: the gateway the call goes through and the run mode the
// invocation's principal records.
struct ModelFrontContext {
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway;
  RunMode run_mode = RunMode::Interactive;
};

// A model invocation: principal {thread label, agent "cli", the context's run mode}, target
// id from the route, operation "infer", the payload as JSON and `provenance`.
Invocation build_model_invocation(const ModelFrontContext& context, std::string_view thread_label,
                                  const ModelPayload& payload, std::vector<Provenance> provenance);

// Ok: the result's "text" (empty when missing). Denied: Internal "{policy}: {reason} —
// {guidance}" ("unknown", "denied", "" without a denial). CircuitOpen: Internal with the
// circuit text, or "circuit open". Anything else: Ai with the detail's "error" string, or
// "model invocation failed".
Result<std::string> model_outcome_text(const InvocationOutcome& outcome);

}  // namespace corvane::invocation::targets
