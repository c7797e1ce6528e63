#pragma once
// The interface of an evaluator that consults a model, such as the guard-model evaluators:
// unlike a `ChainEvaluator` it has a time budget. The chain runs it on a model-evaluation
// thread over copies of the invocation and payload and waits at most `budget_ms`; when the
// budget runs out first the chain records a timeout failure, requests stop and discards
// whatever the evaluation answers later.
// Implementations are shared, immutable and callable from any thread at once.

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "invocation/chain_evaluator.h"
#include "invocation/invocation.h"
#include "core/json_fwd.h"

namespace corvane::invocation::chain {

class ModelEvaluator {
 public:
  virtual ~ModelEvaluator() = default;
  virtual std::string_view id() const = 0;
  virtual std::uint64_t budget_ms() const = 0;
  // A verdict (pass: no objection; the chain fills in policy and tier) or an error text.
  // `stop` is requested when the chain no longer waits; returning early then is welcome.
  virtual EvaluationResult evaluate(const Invocation& invocation, const json::Value& payload,
                                    std::stop_token stop) const = 0;
};

}  // namespace corvane::invocation::chain
