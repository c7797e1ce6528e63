#pragma once
// "builtin:posture-stub": stands in for an evaluator name that no registry knows. It fails
// each time it runs with "unknown evaluator", which the chain records as the policy's failure
// verdict. Stateless; safe from any thread.

#include "invocation/chain_evaluator.h"

namespace corvane::invocation::chain::builtin {

class PostureStubEvaluator final : public ChainEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:posture-stub";

  std::string_view id() const override { return kId; }
  EvaluationResult evaluate(EvalContext&) const override { return tl::unexpected(std::string("unknown evaluator")); }
};

}  // namespace corvane::invocation::chain::builtin
