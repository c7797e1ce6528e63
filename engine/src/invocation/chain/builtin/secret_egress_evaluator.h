#pragma once
// "builtin:secret-egress-v1", the egress floor: objects when a registered secret value of the
// current session scope occurs in the payload of an invocation that may leave the host. The
// detail names each occurrence by byte range and label, never by value:
// "resolved secret value(s) in outbound payload — {n} spans: ({start}..{end}) {label}, …".
// When the scope's secrets cannot be read it fails, so the floor blocks rather than let a
// payload out unchecked. Stateless; safe from any thread.

#include "invocation/chain_evaluator.h"

namespace corvane::invocation::chain::builtin {

class SecretEgressEvaluator final : public ChainEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:secret-egress-v1";

  std::string_view id() const override { return kId; }
  EvaluationResult evaluate(EvalContext& context) const override;
};

}  // namespace corvane::invocation::chain::builtin
