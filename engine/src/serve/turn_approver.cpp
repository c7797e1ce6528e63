#include "serve/turn_approver.h"

#include <fmt/format.h>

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

agent::ApprovalDecision TurnApprover::ask(const agent::ActionDescriptor& action,
                                          const std::optional<std::string>&, std::stop_token stop) {
  auto turn = one_question_.acquire(stop);
  if (!turn) return agent::ApprovalDecision::Deny;
  // Each question its own id: an answer the user gave to a question that has since closed
  // must not land on the next one.
  const std::string request_id = fmt::format("{}:{}", id_, ++asked_);
  PendingAnswer answer = pending_->register_request(request_id);
  std::string prompt = action.detail ? action.summary + "\n\n" + *action.detail : action.summary;
  sink_->send_event(link::TurnEvent::ApprovalRequest{request_id, "approve", std::move(prompt), {"yes", "no"}});
  std::optional<ApprovalAnswer> got = answer.wait_for(timeout_, stop);
  if (got) return *got == ApprovalAnswer::Approve ? agent::ApprovalDecision::Approve : agent::ApprovalDecision::Deny;
  // Timed out or stopped: withdraw the question so a late answer finds nothing, and tell the
  // user's surface it no longer waits.
  pending_->resolve(request_id, ApprovalAnswer::Deny);
  sink_->send_event(link::TurnEvent::Notice{std::string(kApprovalClosedNotice), request_id});
  return agent::ApprovalDecision::Deny;
}

}  // namespace corvane::serve
