/*
 * Builds a single refusal text from the kind's name and uses it both for the outcome of a call and
 * for the readiness reason, so the two agree. The invocation and the stop token play no part.
 */
#include "invocation/targets/stub.h"

#include <fmt/format.h>

namespace corvane::invocation::targets {

std::string stub_refusal_text(TargetKind kind) {
  return fmt::format("{} gateway not wired on this build", target_kind_name(kind));
}

InvocationOutcome stub_refusal_outcome(TargetKind kind) { return invocation_error_outcome(stub_refusal_text(kind)); }

InvocationOutcome StubTarget::invoke(const Invocation&, std::stop_token) const { return stub_refusal_outcome(kind_); }

TargetReadiness StubTarget::readiness() const { return TargetReadiness::unavailable(stub_refusal_text(kind_)); }

}  // namespace corvane::invocation::targets
