/*
 * Redacts secret values from the stage payload in place, so evaluators later in the same list read
 * the redacted text.
 */
#include "invocation/chain/builtin/secret_redact_evaluator.h"

#include <fmt/format.h>

#include "secrets/redact.h"
#include "secrets/session_scope.h"

namespace corvane::invocation::chain::builtin {

EvaluationResult SecretRedactEvaluator::evaluate(EvalContext& context) const {
  auto secrets = corvane::secrets::current_scope_secrets();
  if (!secrets || !*secrets) return tl::unexpected(std::string("secret scope unavailable"));
  if ((*secrets)->empty()) return pass_verdict();
  std::uint64_t replaced = corvane::secrets::redact_secrets_in_json(*corvane::secrets::secret_matcher_for(*secrets), context.payload);
  // Zero replacements must pass, since any other result is recorded as a verdict even when the
  // payload is unchanged.
  if (replaced == 0) return pass_verdict();
  return Verdict{{}, 1, GuardAction::Redact, fmt::format("{} spans", replaced)};
}

}  // namespace corvane::invocation::chain::builtin
