#pragma once
// `ConnectorTarget`: the target of kind connector. The invocation names a connector of the
// screened catalogue by id or slug; the target checks that it is known, switched on and still
// sandbox-only, calls its endpoint through the `ConnectorClient` and answers with the reply
// and the provenance "connector:{id}".
//
// One target per engine, shared by every invocation task; the registry and client never
// change after construction; the enabled count is one atomic word.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "cells/connector_catalogue.h"
#include "cells/connector_client.h"
#include "invocation/targets/target.h"

namespace corvane::cells {

using invocation::targets::InvocationTarget;
using invocation::targets::TargetReadiness;
using invocation::Invocation;
using invocation::InvocationOutcome;
using invocation::TargetKind;

inline constexpr std::string_view kConnectorSandboxPolicy = "connector:sandbox-only";

class ConnectorTarget final : public InvocationTarget {
 public:
  ConnectorTarget(std::shared_ptr<const ConnectorRegistry> registry, std::shared_ptr<const ConnectorClient> client)
      : registry_(std::move(registry)), client_(std::move(client)) {}

  TargetKind kind() const override { return TargetKind::Connector; }
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  // Degraded "no enabled connectors" until an invocation has counted the available ones.
  TargetReadiness readiness() const override;

 private:
  // Set at construction, then read-only.
  std::shared_ptr<const ConnectorRegistry> registry_;
  std::shared_ptr<const ConnectorClient> client_;

  mutable std::atomic<std::size_t> enabled_{0};
};

}  // namespace corvane::cells
