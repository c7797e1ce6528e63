#pragma once
// The approver of one turn: when the agent loop needs the user's consent for an action, it
// shows an approval prompt on the turn's frame sink and waits, at most its timeout (300 s for
// turns), for the `Respond` frame whose request id is the question's: "{turn id}:{n}", n
// counting the turn's questions from 1. The user's no is a Deny; a timeout, a stop or a closed
// question is Unanswered. While it waits, the question says so every 30 s with an
// "approval_waiting" notice (its request id, the seconds left), so a surface that missed the
// prompt sees why the turn holds. A question that timed out or was stopped is withdrawn with
// an "approval_closed" notice whose message is its request id, and a later answer to it
// changes nothing.
//
// Questions of one turn are asked one at a time, in the order they came: a second question
// (from a concurrent sub-agent) is shown only after the first was answered or expired, so an
// answer always reaches the question the user saw. Shared by the turn's runs and sub-agents;
// safe from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/approver.h"
#include "runtime/fair_semaphore.h"
#include "serve/pending_approvals.h"

namespace corvane::link {
class FrameSink;
}

namespace corvane::serve {

inline constexpr std::chrono::seconds kTurnApprovalTimeout{300};
inline constexpr std::chrono::seconds kApprovalWaitingNoticeEvery{30};
inline constexpr std::string_view kApprovalClosedNotice = "approval_closed";
inline constexpr std::string_view kApprovalWaitingNotice = "approval_waiting";

class TurnApprover final : public agent::Approver {
 public:
  // `id` is the turn id. The sink and the registry are shared with the turn and the process.
  TurnApprover(std::string id, std::shared_ptr<link::FrameSink> sink, std::shared_ptr<PendingApprovals> pending,
               std::chrono::steady_clock::duration timeout = kTurnApprovalTimeout,
               std::chrono::steady_clock::duration waiting_notice_every = kApprovalWaitingNoticeEvery);

  // Shows {request_id: "{turn id}:{n}", kind "approve", prompt: the summary, followed by a blank
  // line and the detail when the action has one, choices "yes", "no"} and waits. Answers
  // Approve, Deny or Unanswered.
  agent::ApprovalDecision ask(const agent::ActionDescriptor& action, const std::optional<std::string>& preview,
                              std::stop_token stop) override;

 private:
  // The answer, waited for in slices of `waiting_notice_every_` with a waiting notice between
  // them; none on a timeout, a stop or a closed question.
  std::optional<ApprovalAnswer> wait_for_answer(PendingAnswer& answer, const std::string& request_id,
                                                std::stop_token stop);

  // Set at construction, then read-only.
  const std::string id_;
  const std::shared_ptr<link::FrameSink> sink_;
  const std::shared_ptr<PendingApprovals> pending_;
  const std::chrono::steady_clock::duration timeout_;
  const std::chrono::steady_clock::duration waiting_notice_every_;
  // One question of this turn on screen at a time, first come first served.
  runtime::FairSemaphore one_question_{1};
  // Questions asked so far; changed only by the holder of `one_question_`.
  std::uint64_t asked_ = 0;
};

}  // namespace corvane::serve
