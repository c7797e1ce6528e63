/*
 * Turns the prompt-injection scan of a payload into a chain verdict: the JSON walk fills one local
 * accumulator, and the payload passes when that ends without a class, otherwise it is flagged.
 */
#include "invocation/guards/injection_heuristic.h"

#include <fmt/format.h>

#include "invocation/guards/inject.h"

namespace corvane::invocation::guards {

EvaluationResult InjectionHeuristicEvaluator::evaluate(EvalContext& context) const {
  InjectionAccumulator accumulator;
  collect_injection_hits_in_json(context.payload, accumulator);
  if (accumulator.classes.empty()) return pass_verdict();
  return Verdict{{},
                 1,
                 GuardAction::Flag,
                 fmt::format("classes=[{}] first=({}..)", fmt::join(accumulator.classes, ","),
                             accumulator.first_offset.value_or(0))};
}

}  // namespace corvane::invocation::guards
