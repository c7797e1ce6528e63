#pragma once
// The approver of one turn: when the agent loop needs the user's consent for an action, it
// shows an approval prompt on the turn's frame sink and waits, at most its timeout (300 s for
// turns), for the `Respond` frame whose request id is the turn id. A timeout, a stop or a
// closed question is a Deny.
//
// Questions of one turn are asked one at a time, in the order they came: a second question
// (from a concurrent sub-agent) is shown only after the first was answered or expired, so an
// answer always reaches the question the user saw. The request id stays the turn id on the
// wire. Shared by the turn's runs and sub-agents; safe from any thread.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "agent/approver.h"
#include "runtime/fair_semaphore.h"

namespace corvane::link {
class FrameSink;
}

namespace corvane::serve {

class PendingApprovals;

inline constexpr std::chrono::seconds kTurnApprovalTimeout{300};

class TurnApprover final : public agent::Approver {
 public:
  // `id` is the turn id. The sink and the registry are shared with the turn and the process.
  TurnApprover(std::string id, std::shared_ptr<link::FrameSink> sink, std::shared_ptr<PendingApprovals> pending,
               std::chrono::steady_clock::duration timeout = kTurnApprovalTimeout);

  // Shows {request_id: the turn id, kind "approve", prompt: the summary, followed by a blank
  // line and the detail when the action has one, choices "yes", "no"} and waits. Answers
  // Approve or Deny only.
  agent::ApprovalDecision ask(const agent::ActionDescriptor& action, const std::optional<std::string>& preview,
                              std::stop_token stop) override;

 private:
  // Set at construction, then read-only.
  const std::string id_;
  const std::shared_ptr<link::FrameSink> sink_;
  const std::shared_ptr<PendingApprovals> pending_;
  const std::chrono::steady_clock::duration timeout_;
  // One question of this turn on screen at a time, first come first served.
  runtime::FairSemaphore one_question_{1};
};

}  // namespace corvane::serve
