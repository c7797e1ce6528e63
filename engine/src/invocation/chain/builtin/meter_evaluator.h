#pragma once
// "builtin:meter-v1": the evaluator of the metering floor. It never objects; an invocation's
// metering record is the verdict the gateway itself hands its verdict sink when it records
// the outcome. Stateless; safe from any thread.

#include "invocation/chain_evaluator.h"

namespace corvane::invocation::chain::builtin {

class MeterEvaluator final : public ChainEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:meter-v1";

  std::string_view id() const override { return kId; }
  EvaluationResult evaluate(EvalContext&) const override { return pass_verdict(); }
};

}  // namespace corvane::invocation::chain::builtin
