#pragma once
// "builtin:schema-v1", the envelope floor. In the input stage it runs the envelope check on
// the invocation and objects with the first failing test's reason; in the output stage it
// objects when an "infer:structured" model call answered with something other than a JSON
// object or array. Stateless; safe from any thread.

#include "invocation/chain_evaluator.h"

namespace corvane::invocation::chain::builtin {

inline constexpr std::string_view kStructuredOperation = "infer:structured";

class SchemaEvaluator final : public ChainEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:schema-v1";

  std::string_view id() const override { return kId; }
  EvaluationResult evaluate(EvalContext& context) const override;
};

}  // namespace corvane::invocation::chain::builtin
