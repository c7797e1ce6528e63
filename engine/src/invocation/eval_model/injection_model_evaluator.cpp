/*
 * Asks the guard whether the payload's text attempts an injection and turns its verdict word into
 * an action. The invocation itself is not consulted; only the stage payload is judged.
 */
#include "invocation/eval_model/injection_model_evaluator.h"

#include <fmt/format.h>

#include "invocation/eval_model/guard_reply.h"

namespace corvane::invocation::eval_model {

EvaluationResult InjectionModelEvaluator::evaluate(const Invocation&, const json::Value& payload,
                                                   std::stop_token stop) const {
  std::string text;
  flatten_json_text(payload, text);
  text.resize(cut_to_bytes(text, kJudgedTextLimit).size());
  // Nothing to judge, so the guard call is saved.
  if (text.empty()) return Verdict{{}, 2, GuardAction::Pass, {}};

  auto answer = guard_->complete(kInjectionSystemPrompt, text, kGuardReplyGrammar, std::move(stop));
  if (!answer) return tl::unexpected(guard_unavailable_error());
  auto reply = parse_guard_reply(*answer);
  if (!reply) return tl::unexpected(reply.error());

  if (reply->verdict == "ok") return Verdict{{}, 2, GuardAction::Pass, {}};
  if (reply->verdict == "suspect") {
    return Verdict{{}, 2, GuardAction::Flag, fmt::format("injection suspect: {}", reply->reason)};
  }
  // Any word but the two above blocks, so an unexpected one counts as an objection.
  return Verdict{{}, 2, GuardAction::Block, fmt::format("injection: {}", reply->reason)};
}

}  // namespace corvane::invocation::eval_model
