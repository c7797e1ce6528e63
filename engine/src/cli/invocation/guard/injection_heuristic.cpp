/*
 * Turns the injection hits found in a JSON payload into a pass, or into one Flag verdict naming
 * the hit classes.
 */
#include "cli/invocation/guard/injection_heuristic.h"

#include <fmt/format.h>

#include "cli/invocation/guard/inject.h"

namespace corvane::cli::invocation::guard {

EvaluationResult InjectionHeuristicEvaluator::evaluate(EvalContext& context) const {
  InjectionAccumulator accumulator;
  collect_injection_hits_in_json(context.payload, accumulator);
  if (accumulator.classes.empty()) return pass_verdict();
  // Classes a and b first hit at offset 12 read `classes=[a,b] first=(12..)`.
  return Verdict{{},
                 1,
                 GuardAction::Flag,
                 fmt::format("classes=[{}] first=({}..)", fmt::join(accumulator.classes, ","),
                             accumulator.first_offset.value_or(0))};
}

}  // namespace corvane::cli::invocation::guard
