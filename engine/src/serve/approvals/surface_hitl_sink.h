#pragma once
// The human approval sink: a suspended call's question goes to the frame sink of the turn the
// asking task belongs to (found by its trace id among the approval surfaces) as an approval
// request, and the call waits until the user answers through the control plane, the question
// is closed, or it expires. Outside a turn, or for a turn no longer running, the call is denied
// at once without asking anyone.
//
// Requests from many tasks may wait at once; each has its own id ("hitl_" and 32 hexadecimal
// digits) and its own answer slot. The sink holds the process's shared surfaces and pending
// questions and is itself immutable; safe from any thread.

#include <chrono>
#include <memory>
#include <string>

#include "core/json_fwd.h"
#include "invocation/hitl_sink.h"

namespace corvane::serve {
class PendingApprovals;
}

namespace corvane::serve::approvals {

class ApprovalSurfaces;

// How long a question waits: the behaviour's "expiresInSec" when it is a JSON integer above
// 0, else a day.
std::chrono::seconds approval_expiry(const json::Value& behaviour);

// The behaviour's "message" when it is a text that is not blank, else the default text naming
// the boundary.
std::string approval_message(const json::Value& behaviour, const invocation::SuspendBoundary& boundary);

// "hitl_" followed by the 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_approval_request_id();

class SurfaceHitlSink final : public invocation::HitlSink {
 public:
  SurfaceHitlSink(std::shared_ptr<ApprovalSurfaces> surfaces, std::shared_ptr<PendingApprovals> pending)
      : surfaces_(std::move(surfaces)), pending_(std::move(pending)) {}

  // A stop request ends the wait as a closed question would (denied).
  invocation::HitlDecision request_approval(const invocation::HitlApprovalRequest& request,
                                            std::stop_token stop) const override;

 private:
  const std::shared_ptr<ApprovalSurfaces> surfaces_;
  const std::shared_ptr<PendingApprovals> pending_;
};

// Installs a `SurfaceHitlSink` over the two handles into `holder`: true when it did, false
// when human approval is not active or a sink is already installed. A holder that answered
// early asks has kept nothing in its slot, so the real sink still installs.
bool install_hitl_sink(invocation::HitlSinkHolder& holder, std::shared_ptr<ApprovalSurfaces> surfaces,
                       std::shared_ptr<PendingApprovals> pending, bool approval_active);
// The same into the process's holder, active by the served configuration's feature flags.
bool install_hitl_sink(std::shared_ptr<ApprovalSurfaces> surfaces, std::shared_ptr<PendingApprovals> pending);

}  // namespace corvane::serve::approvals
