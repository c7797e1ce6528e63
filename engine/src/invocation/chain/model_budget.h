#pragma once
// Runs model evaluations within their time budget. The evaluation runs on a small process-wide
// pool over its own copies of the invocation and payload, so the caller can walk away when the
// deadline passes: stop is then requested and the late answer is discarded. A guard that
// ignores stop holds one pool thread until it returns; later evaluations queue behind it and
// still end at their own deadlines.

#include <cstdint>
#include <memory>
#include <optional>

#include "invocation/model_evaluator.h"

namespace corvane::invocation::chain {

// Builds the process-wide pool's holder (its threads start with the first evaluation), so
// that process-wide objects built afterwards which evaluate from their own threads are
// destroyed before it at exit.
void prepare_model_evaluation();

// The evaluation's answer, or none when `evaluator->budget_ms()` passed first.
std::optional<EvaluationResult> evaluate_within_budget(const std::shared_ptr<const ModelEvaluator>& evaluator,
                                                       const Invocation& invocation, const json::Value& payload);

}  // namespace corvane::invocation::chain
