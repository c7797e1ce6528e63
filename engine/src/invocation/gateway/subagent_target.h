#pragma once
// `SubAgentTarget`: the target of kind subagent. It answers which specialist sub-agent should
// take a task (operation "resolve"): it decodes the `SubAgentRequest`, embeds the task text
// (a failed embedding only leaves the vector part of the scoring out), lets the specialist
// selector choose, records the choice in the ring of recent selections and answers the
// `Selection` as result and as {"selection": …} detail. It starts no sub-agent itself.
//
// Readiness is Degraded "specialist catalog not built (selection falls back to generic)"
// until a catalogue is there to select from. Holds only read-only state; safe from any
// thread.

#include <memory>

#include "invocation/targets/specialist_selector.h"
#include "invocation/targets/target.h"

namespace corvane::invocation::gateway {

class DirectRoutes;

inline constexpr std::string_view kSubAgentCatalogueNotBuilt =
    "specialist catalog not built (selection falls back to generic)";
inline constexpr std::uint64_t kSubAgentEmbedDimension = 1024;

class SubAgentTarget final : public targets::InvocationTarget {
 public:
  // Selects through the process-wide selector with every class at the selector's default
  // minimum, embedding through the process-wide direct routes.
  SubAgentTarget();
  // `own` (may be null) is a selector over a catalogue of this target's own, used before the
  // process-wide one; `embeddings` must outlive the target.
  SubAgentTarget(std::shared_ptr<const targets::SpecialistSelector> own, targets::MinimumScores minimum_scores,
                 const DirectRoutes& embeddings);

  TargetKind kind() const override { return TargetKind::Subagent; }
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  targets::TargetReadiness readiness() const override;

 private:
  // The selector to use now; null when no catalogue is built.
  std::shared_ptr<const targets::SpecialistSelector> selector() const;

  std::shared_ptr<const targets::SpecialistSelector> own_;
  targets::MinimumScores minimum_scores_;
  const DirectRoutes& embeddings_;
};

}  // namespace corvane::invocation::gateway
