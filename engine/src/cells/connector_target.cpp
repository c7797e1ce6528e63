/*
 * Runs one connector invocation as a chain of checks that ends in a remote call. A bad payload, an
 * unknown or disabled connector and a failed call each become an error outcome, while a connector
 * that breaks the sandbox rule becomes a denial. `invoke` also refreshes the count that
 * `readiness` reports.
 */
#include "cells/connector_target.h"

#include <fmt/format.h>

#include "invocation/targets/tool_payload.h"

namespace corvane::cells {

using invocation::targets::kConnectorPayload;
using invocation::targets::decode_tool_payload;
using invocation::targets::invocation_error_outcome;
using invocation::Denial;
using invocation::OutcomeVariant;
using invocation::Provenance;
using invocation::attach_provenance;

InvocationOutcome ConnectorTarget::invoke(const Invocation& invocation, std::stop_token stop) const {
  auto payload = decode_tool_payload(invocation.payload, kConnectorPayload);
  if (!payload) return invocation_error_outcome(fmt::format("connector payload: {}", payload.error().message()));
  // Counted before the lookup, so even a call naming an unknown connector updates readiness.
  // Relaxed order is enough because the count guards no other data.
  enabled_.store(available_connectors(*registry_).size(), std::memory_order_relaxed);

  const std::string& reference = invocation.target.id;
  const ConnectorDef* def = registry_->find(reference);
  if (def == nullptr) return invocation_error_outcome(fmt::format("unknown connector {}", reference));
  if (!registry_->is_enabled(reference)) return invocation_error_outcome(fmt::format("connector {} is disabled", reference));
  // Tested before the client is used, so a rejected connector gets no request.
  if (auto rejection = connector_rejection(*def)) {
    InvocationOutcome outcome;
    outcome.variant = OutcomeVariant::Denied;
    outcome.denial = Denial{std::string(kConnectorSandboxPolicy), std::move(*rejection),
                            "attach a sandbox-only (remote https, host-isolated) connector"};
    return outcome;
  }

  auto reply = client_->call(def->transport.url, payload->tool, payload->args, std::move(stop));
  if (!reply) return invocation_error_outcome(reply.error().message());
  InvocationOutcome outcome;
  outcome.result = std::move(*reply);
  // Uses the definition's id, even when the invocation named the slug.
  attach_provenance(outcome.detail, {Provenance::connector(def->id)});
  return outcome;
}

TargetReadiness ConnectorTarget::readiness() const {
  if (enabled_.load(std::memory_order_relaxed) != 0) return TargetReadiness::ready();
  return TargetReadiness::degraded("no enabled connectors");
}

}  // namespace corvane::cells
