#pragma once
// `ArtifactTarget`: the target of kind artifact. The target id names the `ArtifactKind`
// (exactly), the operation is "list" (payload {"filter"?}) or "fetch" (payload
// {"idAtVersion", "home"?, "workdir"?}); the work is the source's, the target only decodes
// and shapes the answer: {"artifacts": [...]} for a listing, {"found": false} or
// {"found": true, "artifact": {...}} for a fetch. A missing artifact is no failure.
//
// Always Ready; no circuit key. Holds the shared source only; safe from any thread.

#include <memory>

#include "invocation/targets/artifact.h"
#include "invocation/targets/target.h"

namespace corvane::invocation::targets {

class ArtifactTarget final : public InvocationTarget {
 public:
  explicit ArtifactTarget(std::shared_ptr<const ArtifactSource> source) : source_(std::move(source)) {}

  TargetKind kind() const override { return TargetKind::Artifact; }
  // Errors: "unknown artifact kind '{}'", "unknown artifact operation '{}'", "artifact fetch:
  // idAtVersion required", or the source's error in its display form.
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  TargetReadiness readiness() const override { return TargetReadiness::ready(); }

 private:
  InvocationOutcome list(ArtifactKind kind, const json::Value& payload, std::stop_token stop) const;
  InvocationOutcome fetch(ArtifactKind kind, const json::Value& payload, std::stop_token stop) const;

  std::shared_ptr<const ArtifactSource> source_;
};

}  // namespace corvane::invocation::targets
