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

// Approve (0): this call; Deny (1); ApproveSession (2): this and later actions of the same
// kind for the rest of the session ("allow always").
enum class ApprovalDecision : std::uint8_t { Approve = 0, Deny = 1, ApproveSession = 2 };

// Implementations may be shared by the concurrent sub-agents of one step and must be safe to
// call from any thread. `ask` may stay pending until the user answers; it answers Deny when
// `stop` fires first. It never fails: every failure of its own is a Deny.
class Approver {
 public:
  virtual ~Approver() = default;
  virtual ApprovalDecision ask(const ActionDescriptor& action, const std::optional<std::string>& preview,
                               std::stop_token stop) = 0;
};

}  // namespace corvane::agent
