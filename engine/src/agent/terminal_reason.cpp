/*
 * Turns terminal reasons and stuck kinds into fixed names. The variant's index selects the entry
 * in two parallel tables, so both must follow the order of the alternatives in
 * TerminalReason::Kind.
 */
#include "agent/terminal_reason.h"

#include <array>

namespace corvane::agent {
namespace {

constexpr std::array<std::string_view, 9> kNames = {
    "normal_completion", "max_turns",     "budget_exhausted",        "deadline_exceeded",   "user_abort",
    "stuck_state",       "policy_denied", "human_approval_required", "unrecoverable_error",
};
constexpr std::array<std::string_view, 9> kStoredNames = {
    "NormalCompletion", "MaxTurns",     "BudgetExhausted",       "DeadlineExceeded",   "UserAbort",
    "StuckState",       "PolicyDenied", "HumanApprovalRequired", "UnrecoverableError",
};
// Guards the length only: a swapped pair of names still compiles, and kStoredNames has to be kept
// in step by hand.
static_assert(std::variant_size_v<TerminalReason::Kind> == kNames.size());

}  // namespace

std::string_view stuck_kind_name(StuckKind kind) {
  switch (kind) {
    case StuckKind::IdenticalCalls:
      return "IdenticalCalls";
    case StuckKind::FailureStreak:
      return "FailureStreak";
    case StuckKind::DenialSpiral:
      return "DenialSpiral";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "IdenticalCalls";
}

std::string_view TerminalReason::name() const { return kNames[reason.index()]; }
std::string_view TerminalReason::stored_name() const { return kStoredNames[reason.index()]; }

}  // namespace corvane::agent
