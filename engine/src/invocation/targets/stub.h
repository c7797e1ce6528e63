#pragma once
// `StubTarget`: the placeholder in a slot whose kind has no real target on this build (fleet,
// host and microsandbox always; any other kind until its target is wired). It refuses every
// call with "{kind} gateway not wired on this build"; it never answers a call as done, so an
// unwired kind can never pass for a working one. Immutable; safe from any thread.

#include "invocation/targets/target.h"

namespace corvane::invocation::targets {

class StubTarget final : public InvocationTarget {
 public:
  explicit StubTarget(TargetKind kind) : kind_(kind) {}

  TargetKind kind() const override { return kind_; }
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  // Unavailable, with the refusal text.
  TargetReadiness readiness() const override;
  // None whatever the kind: a refusal is not a failing service.
  std::optional<std::string> circuit_key(const Invocation&) const override { return std::nullopt; }

 private:
  TargetKind kind_;
};

// "{kind} gateway not wired on this build".
std::string stub_refusal_text(TargetKind kind);
InvocationOutcome stub_refusal_outcome(TargetKind kind);

}  // namespace corvane::invocation::targets
