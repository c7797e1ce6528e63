/*
 * Screens outgoing payloads for secret values, with the route test first, so a payload that stays
 * on the host passes even when the secret scope cannot be read.
 */
#include "invocation/chain/builtin/secret_egress_evaluator.h"

#include <fmt/format.h>

#include "invocation/chain/builtin/egress_routes.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"

namespace corvane::invocation::chain::builtin {

EvaluationResult SecretEgressEvaluator::evaluate(EvalContext& context) const {
  if (!payload_may_leave_host(context.invocation, context.payload)) return pass_verdict();
  auto secrets = corvane::secrets::current_scope_secrets();
  // An error, unlike a pass, becomes a failure verdict in evaluate_chain_entry, which blocks under
  // the fail-closed floor policy.
  if (!secrets || !*secrets) return tl::unexpected(std::string("secret scope unavailable"));
  if ((*secrets)->empty()) return pass_verdict();

  std::vector<corvane::secrets::SecretPathHits> found;
  corvane::secrets::find_secrets_in_json(context.payload, "$", *corvane::secrets::secret_matcher_for(*secrets), found);
  std::vector<std::string> spans;
  for (const auto& path_hits : found) {
    for (const auto& hit : path_hits.hits) spans.push_back(fmt::format("({}..{}) {}", hit.start, hit.end, hit.name));
  }
  if (spans.empty()) return pass_verdict();
  // The empty policy id and tier 1 are placeholders that evaluate_chain_entry overwrites.
  return Verdict{{}, 1, GuardAction::Block,
                 fmt::format("resolved secret value(s) in outbound payload \u2014 {} spans: {}", spans.size(),
                             fmt::join(spans, ", "))};
}

}  // namespace corvane::invocation::chain::builtin
