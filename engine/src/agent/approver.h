#pragma once
// The run's approval prompter: asks the user to consent to one action and waits for the
// answer. The act step and the device-use step call it when an action needs consent; the
// turn driver (above this area) implements it for a turn and hands it down. A run without an
// approver is a headless run: actions that need consent are refused with a text instead.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "agent/action_descriptor.h"

namespace corvane::agent {

// Approve (0): this call; Deny (1): the user said no; ApproveSession (2): this and later
// actions of the same kind for the rest of the session ("allow always"); Unanswered (3): no
// answer came (the question timed out, was stopped or closed), so the action does not run
// either, but the user did not refuse it.
enum class ApprovalDecision : std::uint8_t { Approve = 0, Deny = 1, ApproveSession = 2, Unanswered = 3 };

// Whether the action may run: only on an approval, never on a value that is none.
constexpr bool approves(ApprovalDecision decision) {
  return decision == ApprovalDecision::Approve || decision == ApprovalDecision::ApproveSession;
}

// Implementations may be shared by the concurrent sub-agents of one step and must be safe to
// call from any thread. `ask` may stay pending until the user answers; it answers Unanswered
// when `stop` fires first. It never fails: every failure of its own is a Deny or Unanswered.
class Approver {
 public:
  virtual ~Approver() = default;
  virtual ApprovalDecision ask(const ActionDescriptor& action, const std::optional<std::string>& preview,
                               std::stop_token stop) = 0;
};

}  // namespace corvane::agent
