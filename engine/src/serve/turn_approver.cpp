#include "serve/turn_approver.h"

#include "link/frame_sink.h"
#include "serve/pending_approvals.h"

namespace corvane::serve {
namespace {

// Thirty years: a longer timeout would overflow the clock and means "no limit" anyway.
constexpr std::chrono::steady_clock::duration kLongestTimeout = std::chrono::seconds(946080000);

}  // namespace

TurnApprover::TurnApprover(std::string id, std::shared_ptr<link::FrameSink> sink,
                           std::shared_ptr<PendingApprovals> pending, std::chrono::steady_clock::duration timeout)
    : id_(std::move(id)),
      sink_(std::move(sink)),
      pending_(std::move(pending)),
      timeout_(std::min(timeout, kLongestTimeout)) {}

agent::ApprovalDecision TurnApprover::ask(const agent::ActionDescriptor& action, const std::optional<std::string>&,
                                          std::stop_token stop) {
  auto turn = one_question_.acquire(stop);
  if (!turn) return agent::ApprovalDecision::Deny;
  PendingAnswer answer = pending_->register_request(id_);
  std::string prompt = action.detail ? action.summary + "\n\n" + *action.detail : action.summary;
  sink_->send_event(link::TurnEvent::ApprovalRequest{id_, "approve", std::move(prompt), {"yes", "no"}});
  std::optional<ApprovalAnswer> got = answer.wait_for(timeout_, stop);
  if (got == ApprovalAnswer::Approve) return agent::ApprovalDecision::Approve;
  // Removes the question if it is still registered, so a late answer finds nothing.
  pending_->resolve(id_, ApprovalAnswer::Deny);
  return agent::ApprovalDecision::Deny;
}

}  // namespace corvane::serve
