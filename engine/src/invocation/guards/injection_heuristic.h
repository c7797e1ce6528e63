#pragma once
// The chain evaluator "builtin:injection-heuristic-v1": scans every string of the stage's
// payload for prompt-injection markers and flags the payload when any class hits. It never
// fails and keeps no state.

#include "invocation/chain_evaluator.h"

namespace corvane::invocation::guards {

class InjectionHeuristicEvaluator final : public ChainEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:injection-heuristic-v1";

  std::string_view id() const override { return kId; }
  // Pass without a hit; otherwise flag, tier 1, "classes=[{classes}] first=({offset}..)" with the
  // classes in the order first seen and the smallest offset.
  EvaluationResult evaluate(EvalContext& context) const override;
};

}  // namespace corvane::invocation::guards
