/*
 * Measures a payload by serialising it to compact JSON and blocks it above a fixed limit.
 */
#include "invocation/chain/builtin/size_evaluator.h"

#include <fmt/format.h>

namespace corvane::invocation::chain::builtin {

EvaluationResult SizeEvaluator::evaluate(EvalContext& context) const {
  std::size_t length = 0;
  try {
    length = json::to_compact(context.payload).size();
  } catch (const std::exception&) {
    return pass_verdict();
  }
  // The limit is inclusive: 4194304 bytes pass and 4194305 are blocked.
  if (length <= kPayloadSizeLimit) return pass_verdict();
  return block_verdict(fmt::format("payload {} bytes exceeds {}", length, kPayloadSizeLimit));
}

}  // namespace corvane::invocation::chain::builtin
