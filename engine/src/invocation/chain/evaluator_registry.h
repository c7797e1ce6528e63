#pragma once
// The names the chain knows its evaluators by. Each lookup makes a new instance; the chain
// makes one per policy and shares it among the lists the policy enters. Names are compared
// byte for byte.

#include <memory>
#include <string_view>

#include "invocation/model_evaluator.h"
#include "invocation/chain_evaluator.h"

namespace corvane::invocation::chain {

// "builtin:size-v1", "builtin:grant-v1", "builtin:meter-v1", "builtin:schema-v1",
// "builtin:secret-egress-v1", "builtin:secret-redact-v1", "builtin:injection-heuristic-v1";
// null for any other name.
std::shared_ptr<const ChainEvaluator> lookup_chain_evaluator(std::string_view name);

// "builtin:groundedness-v1" and "builtin:injection-v1", bound to the daemon's guard model;
// null for any other name.
std::shared_ptr<const ModelEvaluator> lookup_model_evaluator(std::string_view name);

// "builtin:posture-stub", which stands in for a name neither registry knows.
std::shared_ptr<const ChainEvaluator> posture_stub();

}  // namespace corvane::invocation::chain
