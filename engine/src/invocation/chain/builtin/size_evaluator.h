#pragma once
// "builtin:size-v1": objects when the stage payload's compact JSON text is longer than
// 4 MiB, with the detail "payload {bytes} bytes exceeds 4194304". A payload that cannot be
// written passes. Stateless; safe from any thread.

#include <cstddef>

#include "invocation/chain_evaluator.h"

namespace corvane::invocation::chain::builtin {

inline constexpr std::size_t kPayloadSizeLimit = 4194304;

class SizeEvaluator final : public ChainEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:size-v1";

  std::string_view id() const override { return kId; }
  EvaluationResult evaluate(EvalContext& context) const override;
};

}  // namespace corvane::invocation::chain::builtin
