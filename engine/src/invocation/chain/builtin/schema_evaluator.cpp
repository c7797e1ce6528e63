/*
 * Checks an invocation's envelope before the call and, for structured model calls, the top-level
 * JSON type of the answer after it.
 */
#include "invocation/chain/builtin/schema_evaluator.h"

namespace corvane::invocation::chain::builtin {

EvaluationResult SchemaEvaluator::evaluate(EvalContext& context) const {
  if (context.stage == ChainStage::Input) {
    auto denial = check_envelope(context.invocation);
    if (denial) return block_verdict(denial->reason);
    return pass_verdict();
  }
  // Scalars, strings and null are blocked; an empty object or array passes.
  if (context.invocation.target.operation == kStructuredOperation && !context.payload.is_object() &&
      !context.payload.is_array()) {
    return block_verdict("structured output is not a JSON object/array");
  }
  return pass_verdict();
}

}  // namespace corvane::invocation::chain::builtin
