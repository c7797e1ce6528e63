#pragma once
// `HopTarget`: one step between actors (the principal's agent reference, under an optional
// contract reference) is sent through the gateway only to be examined and journaled there.
// The target does no work: it acknowledges each hop of a known operation as authorized.
// Stateless; safe from any thread.

#include <array>
#include <string_view>

#include "invocation/targets/target.h"

namespace corvane::invocation::targets {

inline constexpr std::array<std::string_view, 6> kHopOperations = {
    "task", "spawn", "event", "submit", "review", "scope_request",
};

class HopTarget final : public InvocationTarget {
 public:
  TargetKind kind() const override { return TargetKind::Hop; }
  // {"actorRef", "authorized": true, "contractRef" (null when none), "operation", "target"};
  // "unknown hop operation '{}'" for an operation outside the six (case-sensitive).
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  TargetReadiness readiness() const override { return TargetReadiness::ready(); }
};

}  // namespace corvane::invocation::targets
