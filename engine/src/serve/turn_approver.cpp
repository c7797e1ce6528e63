#include "serve/turn_approver.h"

#include <fmt/format.h>

#include "link/frame_sink.h"

namespace corvane::serve {
namespace {

// Thirty years: a longer timeout would overflow the clock and means "no limit" anyway.
constexpr std::chrono::steady_clock::duration kLongestTimeout = std::chrono::seconds(946080000);

}  // namespace

TurnApprover::TurnApprover(std::string id, std::shared_ptr<link::FrameSink> sink,
                           std::shared_ptr<PendingApprovals> pending, std::chrono::steady_clock::duration timeout,
                           std::chrono::steady_clock::duration waiting_notice_every)
    : id_(std::move(id)),
      sink_(std::move(sink)),
      pending_(std::move(pending)),
      timeout_(std::min(timeout, kLongestTimeout)),
      waiting_notice_every_(waiting_notice_every > std::chrono::steady_clock::duration::zero() ? waiting_notice_every
                                                                                              : timeout_) {}

std::optional<ApprovalAnswer> TurnApprover::wait_for_answer(PendingAnswer& answer, const std::string& request_id,
                                                            std::stop_token stop) {
  // Counted in slices rather than against the clock, so the notices come in a fixed number
  // however late a slice wakes.
  std::chrono::steady_clock::duration left = timeout_;
  while (true) {
    const auto slice = std::min(left, waiting_notice_every_);
    if (std::optional<ApprovalAnswer> got = answer.wait_for(slice, stop)) return got;
    left -= slice;
    if (left <= std::chrono::steady_clock::duration::zero() || stop.stop_requested() || answer.closed()) {
      return std::nullopt;
    }
    const auto seconds_left = std::chrono::ceil<std::chrono::seconds>(left).count();
    sink_->send_event(link::TurnEvent::Notice{
        std::string(kApprovalWaitingNotice),
        fmt::format("{}: waiting for your answer, {} s left; without one the action does not run", request_id,
                    seconds_left)});
  }
}

agent::ApprovalDecision TurnApprover::ask(const agent::ActionDescriptor& action,
                                          const std::optional<std::string>&, std::stop_token stop) {
  auto turn = one_question_.acquire(stop);
  if (!turn) return agent::ApprovalDecision::Unanswered;
  // Each question its own id: an answer the user gave to a question that has since closed
  // must not land on the next one.
  const std::string request_id = fmt::format("{}:{}", id_, ++asked_);
  PendingAnswer answer = pending_->register_request(request_id);
  std::string prompt = action.detail ? action.summary + "\n\n" + *action.detail : action.summary;
  sink_->send_event(link::TurnEvent::ApprovalRequest{request_id, "approve", std::move(prompt), {"yes", "no"}});
  std::optional<ApprovalAnswer> got = wait_for_answer(answer, request_id, stop);
  if (got) return *got == ApprovalAnswer::Approve ? agent::ApprovalDecision::Approve : agent::ApprovalDecision::Deny;
  // Timed out or stopped: withdraw the question so a late answer finds nothing, and tell the
  // user's surface it no longer waits.
  pending_->resolve(request_id, ApprovalAnswer::Deny);
  sink_->send_event(link::TurnEvent::Notice{std::string(kApprovalClosedNotice), request_id});
  return agent::ApprovalDecision::Unanswered;
}

}  // namespace corvane::serve
