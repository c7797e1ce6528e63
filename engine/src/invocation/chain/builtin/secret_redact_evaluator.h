#pragma once
// "builtin:secret-redact-v1", the redaction floor: replaces every occurrence of a registered
// secret value of the current session scope in the stage payload with the redaction marker,
// in place, and reports "{n} spans" when it replaced any. The payload stays redacted whatever
// the chain records. When the scope's secrets cannot be read it fails, so the floor blocks
// rather than pass a result on unredacted. Stateless; safe from any thread.

#include "invocation/chain_evaluator.h"

namespace corvane::invocation::chain::builtin {

class SecretRedactEvaluator final : public ChainEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:secret-redact-v1";

  std::string_view id() const override { return kId; }
  EvaluationResult evaluate(EvalContext& context) const override;
};

}  // namespace corvane::invocation::chain::builtin
