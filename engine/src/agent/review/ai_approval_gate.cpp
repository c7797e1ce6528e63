/*
 * Turns an approval request into one decision by checking the local signals first, so a failed or
 * inconsistent sandbox, or a producer that did not verify itself, is rejected before the reviewer
 * is asked. A request that clears those checks is composed into text and sent for review. The
 * critique then supplies the confidence of an approval or the wording of a rejection.
 */
#include "agent/review/ai_approval_gate.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/review/response_reviewer.h"
#include "core/unicode_text.h"

namespace corvane::agent::review {

namespace {

constexpr std::string_view kNoReviewer = "approver unavailable (no reviewer) — default-fail";
constexpr std::string_view kMismatch = "result does not match the expected result";
constexpr float kApprovingScore = 0.5f;
constexpr float kSandboxPassedFloor = 0.8f;

AiApprovalDecision reject(std::string reason) { return AiApprovalDecision{{std::move(reason)}, 0.0f, true}; }

}  // namespace

std::string compose_review_request(const AiApprovalRequest& request) {
  std::string text;
  for (std::size_t i = 0; i < request.context.size(); ++i) {
    const std::string_view line = trim_unicode(request.context[i]);
    if (line.empty()) continue;
    // Depth comes from the index in the list, so the context {"a", "", "b"} puts "b" four spaces
    // in, though only one line stands above it.
    text += fmt::format("{}{}\n", std::string(2 * i, ' '), line);
  }
  text += request.task;
  return text;
}

AiApprovalDecision run_ai_approval_gate(const std::shared_ptr<AnswerReviewer>& reviewer,
                                        const AiApprovalRequest& request, std::stop_token stop) {
  if (const auto* failed = std::get_if<SandboxSignal::Failed>(&request.sandbox.signal)) {
    return reject(fmt::format("micro-sandbox validation failed: {}", failed->detail));
  }
  if (std::holds_alternative<SandboxSignal::Inconsistent>(request.sandbox.signal)) {
    return reject("micro-sandbox signal was inconsistent (ambiguous)");
  }
  if (!request.self_verified) return reject("producer did not self-verify the result");
  if (!reviewer) return reject(std::string(kNoReviewer));

  const Critique critique =
      reviewer->review(compose_review_request(request), request.expected, request.response, std::move(stop));
  // A review that could not be made approves nothing: the same as having no reviewer.
  if (!critique.reviewed) return reject(std::string(kNoReviewer));
  // A score that is not a number fails the comparison and never approves.
  if (critique.accept && critique.score >= kApprovingScore) {
    const bool passed = std::holds_alternative<SandboxSignal::Passed>(request.sandbox.signal);
    // The floor lifts a score that has already been approved: 0.6 becomes 0.8 after a passed
    // sandbox and stays 0.6 when the sandbox did not run, while 0.9 is kept in both cases.
    return AiApprovalDecision{{}, std::max(critique.score, passed ? kSandboxPassedFloor : 0.0f), false};
  }
  const std::string guidance = format_critique_guidance(critique);
  return reject(guidance.empty() ? std::string(kMismatch) : fmt::format("{}: {}", kMismatch, guidance));
}

}  // namespace corvane::agent::review
