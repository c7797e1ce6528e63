/*
 * Translates a runtime question into an approver action and the approver's decision back into one
 * of three answers.
 */
#include "serve/turn/approver_asker.h"

#include <optional>
#include <utility>

#include "agent/approver.h"

namespace corvane::serve::turn {

ApproverAsker::ApproverAsker(const std::shared_ptr<agent::Approver>& approver) : approver_(approver) {}

runtime::AskAnswer ApproverAsker::ask(const runtime::ApprovalQuestion& question, std::stop_token stop) {
  // The locked pointer keeps the approver alive for the whole, possibly long, ask, even if the
  // turn drops its own reference meanwhile.
  const std::shared_ptr<agent::Approver> approver = approver_.lock();
  if (!approver) return runtime::AskAnswer::Unanswered;
  agent::ActionDescriptor action{question.kind, question.subject, question.text,
                                 question.detail.empty() ? std::nullopt : std::optional<std::string>(question.detail)};
  const agent::ApprovalDecision decision = approver->ask(action, std::nullopt, std::move(stop));
  if (agent::approves(decision)) return runtime::AskAnswer::Approved;
  // Only an explicit Deny counts as a refusal; every other non-approving decision is reported as
  // unanswered.
  return decision == agent::ApprovalDecision::Deny ? runtime::AskAnswer::Refused : runtime::AskAnswer::Unanswered;
}

}  // namespace corvane::serve::turn
