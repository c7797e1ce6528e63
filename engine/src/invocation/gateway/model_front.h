#pragma once
// The model front: how the rest of the engine asks for a model call through the gateway
// instead of calling a client directly. Building the invocation of a model call from a route
// and a payload, reading a model call's outcome back as reply text or an `EngineError`, and
// the one-shot call for a role. Streamed calls relay through model_stream_relay.h. Stateless;
// safe from any thread.

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/invocation.h"
#include "invocation/kinds.h"
#include "invocation/targets/model_payload.h"
#include "invocation/outcome.h"
#include "core/error.h"
#include "model/role_slot.h"
#include "threads/thread_records.h"

namespace corvane::routing {
class ModelTarget;
}

namespace corvane::invocation::gateway {

class GlobalGateway;

// What a caller hands the front: the gateway the call goes through, the model target (in
// whose stream registry a streaming caller registers its stream's cancel signal before it
// streams) and the run mode the invocation's principal records. The model target lives with
// the routing it calls (routing/model_target.h); the front only points to it, and boot
// hands it over.
struct ModelFrontContext {
  std::shared_ptr<GlobalGateway> gateway;
  std::shared_ptr<const routing::ModelTarget> model_target;
  RunMode run_mode = RunMode::Interactive;
};

// A model invocation: principal {thread label, agent "cli", the context's run mode}, target
// id from the route, operation "infer", the payload as JSON and `provenance`. A payload given
// away (the prompt with its history) moves into the JSON rather than being copied.
Invocation build_model_invocation(const ModelFrontContext& context, std::string_view thread_label,
                                  targets::ModelPayload payload, std::vector<Provenance> provenance);

// Ok: the result's "text" (empty when missing). Denied: Internal "{policy}: {reason} —
// {guidance}" ("unknown", "denied", "" without a denial). CircuitOpen: Internal with the
// circuit text, or "circuit open". Anything else: Ai with the detail's "error" string, or
// "model invocation failed".
Result<std::string> model_outcome_text(const InvocationOutcome& outcome);

// One gated call on `route` with provenance ["user"], through the context's gateway (Internal
// "model front has no gateway" without one); the reply text or `model_outcome_text`'s error.
Result<std::string> invoke_model(const ModelFrontContext& context, targets::ModelRoute route,
                                 const std::optional<std::string>& system, std::string_view thread_label,
                                 std::string_view description, std::span<const threads::ChatMessage> messages,
                                 targets::ModelUsageKind kind, bool format_json, std::stop_token stop = {});

// `invoke_model` for `role`: route {"via": "segment", "label": role name}.
Result<std::string> invoke_model_for_role(const ModelFrontContext& context, const std::optional<std::string>& system,
                                          std::string_view thread_label, std::string_view description,
                                          std::span<const threads::ChatMessage> messages, model::RoleSlot role,
                                          targets::ModelUsageKind kind, bool format_json, std::stop_token stop = {});

}  // namespace corvane::invocation::gateway
