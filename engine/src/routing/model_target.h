#pragma once
// `ModelTarget`: the target of kind model. Every model call that passes the gateway reaches it
// as an invocation whose payload is a `ModelPayload` (the calls that do not are listed in
// invocation/gateway/README.md); the route decides the road:
//   segment  -> the role's bound client, with budget pre-check, usage line and turn counters;
//   internal -> the embedded binding (the local daemon's summariser first for
//               "summarization"), with a usage line under "planner";
//   direct   -> (the gated road of invocation/gateway/direct.h) a client registered for
//               the invocation, or the default client; no accounting;
//   embed    -> the installed embedding provider, with an "embedder" usage line.
// Segment and direct routes also stream (model_target_stream.cpp). Every failure is an
// outcome; `invoke` never fails.
//
// Built once at boot over a copy of the routing client (routing_client.h: the role bindings
// and their resolver, the budget pre-check, the usage records, the accounting of role
// streams) and the default client; shared by every task, and every member is safe
// from any thread. The stream registry is where a streaming caller registers its stream's
// cancel signal under the invocation id before it streams.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "invocation/targets/model_payload.h"
#include "invocation/targets/target.h"
#include "routing/model_stream_registry.h"
#include "routing/routing_client.h"

namespace corvane::invocation::gateway {
class DirectRoutes;
}

namespace corvane::routing {

using invocation::targets::InvocationTarget;
using invocation::targets::ModelRoute;
using invocation::targets::TargetReadiness;
using invocation::targets::TargetStream;
using invocation::Invocation;
using invocation::InvocationOutcome;
using invocation::TargetKind;

class ModelTarget final : public InvocationTarget {
 public:
  // `direct` none: the process-wide direct routes (registry and embedding provider).
  ModelTarget(std::shared_ptr<const RoutingClient> routing,
              std::shared_ptr<const llm::ModelClient> default_client,
              const invocation::gateway::DirectRoutes* direct = nullptr);

  TargetKind kind() const override { return TargetKind::Model; }
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  // Ready when the agent role's binding resolves, else Degraded with the resolver's error.
  TargetReadiness readiness() const override;
  std::optional<TargetStream> stream(const Invocation& invocation, std::stop_token stop) const override;
  // "ext:{display id}" for a role call whose binding resolves to a model off this host.
  std::optional<std::string> circuit_key(const Invocation& invocation) const override;
  void forget_stream(std::string_view invocation_id) const override { streams_.forget(invocation_id); }

  ModelStreamRegistry& streams() const { return streams_; }
  const RoutingClient& routing() const { return *routing_; }

  // {"binding": …}: what the route resolves to, or {"unresolved": error display text}.
  json::Value describe_model_binding(const ModelRoute& route) const;
  // The client of a direct route: the live client registered under `client_key`, else the
  // default client when the key is its own (or no key is given). Ai "Direct route: no client
  // bound for this invocation" / "Direct route: no client bound".
  Result<std::shared_ptr<const llm::ModelClient>> resolve_direct_client(std::optional<std::uint64_t> client_key) const;

 private:
  const invocation::gateway::DirectRoutes& direct() const;

  std::shared_ptr<const RoutingClient> routing_;
  std::shared_ptr<const llm::ModelClient> default_client_;
  const invocation::gateway::DirectRoutes* direct_;
  mutable ModelStreamRegistry streams_;
};

// The binding description of a resolved route: {"binding": {"target", "displayId", "embedded"}}.
json::Value resolved_binding_description(std::string_view target_id, const ResolvedBinding& binding);
// {"binding": {"unresolved": display text}}.
json::Value unresolved_binding_description(const EngineError& error);
// Adds "provenance": ["model:{displayId}"] when "binding" holds a string "displayId".
json::Value stamp_model_provenance(json::Value description);

// The Ok outcome of a model call: result, the stamped description as detail, `tokens` used.
InvocationOutcome model_ok_outcome(json::Value result, json::Value description, std::uint64_t tokens);

}  // namespace corvane::routing
