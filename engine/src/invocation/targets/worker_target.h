#pragma once
// `WorkerTarget`: the target of kind worker. It takes the `WorkerInvocation` out of the
// payload's "invocation", refuses a payload that names another worker than the target id
// (the grant evaluator admitted the target id, so that is the only worker it may run),
// re-checks an elevated worker's grant, hands the call to the process-wide execution service
// and maps its outcome. No circuit breaker; no state of its own; safe from any thread.

#include "invocation/targets/target.h"
#include "invocation/targets/worker_execution.h"

namespace corvane::invocation::targets {

class WorkerTarget final : public InvocationTarget {
 public:
  TargetKind kind() const override { return TargetKind::Worker; }
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  // Ready while the live worker registry holds a manifest, else Unavailable "live worker
  // registry is empty".
  TargetReadiness readiness() const override;
};

// The invocation outcome for a service outcome: variant by status, result the output, detail
// {"worker": {...}}, the usage as consumption.
InvocationOutcome worker_outcome_to_invocation(WorkerOutcome outcome);

}  // namespace corvane::invocation::targets
