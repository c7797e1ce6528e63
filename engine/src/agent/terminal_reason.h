#pragma once
// Why an agent run stopped (`TerminalReason`) and what one turn of the driver reports to the run
// entry (`StepOutcome`); the result of one tool action is the engine's `ActionOutcome`
// (core/action_outcome.h). Plain values.
//
// A terminal reason has a code (0 to 8), a name as the loop summary and the plugin event
// report it ("normal_completion", …) and a stored name as the durable run log writes it
// ("NormalCompletion", …); four reasons carry a detail, the stuck state its guard, tool and
// count.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/action_outcome.h"
#include "core/error.h"

namespace corvane::agent {

// Which guard stopped a stuck run.
enum class StuckKind : std::uint8_t { IdenticalCalls, FailureStreak, DenialSpiral };
std::string_view stuck_kind_name(StuckKind kind);

struct TerminalReason {
  struct NormalCompletion {
    bool operator==(const NormalCompletion&) const = default;
  };
  struct MaxTurns {
    bool operator==(const MaxTurns&) const = default;
  };
  struct BudgetExhausted {
    std::string detail;
    bool operator==(const BudgetExhausted&) const = default;
  };
  struct DeadlineExceeded {
    std::string detail;
    bool operator==(const DeadlineExceeded&) const = default;
  };
  struct UserAbort {
    bool operator==(const UserAbort&) const = default;
  };
  struct StuckState {
    StuckKind kind = StuckKind::IdenticalCalls;
    std::string tool;
    std::uint32_t count = 0;
    bool operator==(const StuckState&) const = default;
  };
  struct PolicyDenied {
    std::string tool;
    std::string reason;
    bool operator==(const PolicyDenied&) const = default;
  };
  struct HumanApprovalRequired {
    std::string tool;
    std::string prompt;
    bool operator==(const HumanApprovalRequired&) const = default;
  };
  struct UnrecoverableError {
    std::string message;
    bool operator==(const UnrecoverableError&) const = default;
  };

  // The alternatives in code order: the index is the code.
  using Kind = std::variant<NormalCompletion, MaxTurns, BudgetExhausted, DeadlineExceeded, UserAbort, StuckState,
                            PolicyDenied, HumanApprovalRequired, UnrecoverableError>;
  Kind reason;

  std::uint8_t code() const { return static_cast<std::uint8_t>(reason.index()); }
  // "normal_completion", "max_turns", "budget_exhausted", "deadline_exceeded", "user_abort",
  // "stuck_state", "policy_denied", "human_approval_required", "unrecoverable_error".
  std::string_view name() const;
  // "NormalCompletion", "MaxTurns", … as the durable run log stores the variant.
  std::string_view stored_name() const;

  bool operator==(const TerminalReason&) const = default;
};

// What one driver turn reports: go on, the run ended, or the turn failed (the run entry ends
// the run as `UnrecoverableError` with the error's display text).
struct StepOutcome {
  struct Continue {
    bool operator==(const Continue&) const = default;
  };
  struct Terminal {
    TerminalReason reason;
    bool operator==(const Terminal&) const = default;
  };
  struct Failed {
    EngineError error;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Continue, Terminal, Failed> outcome;

  static StepOutcome go_on() { return {Continue{}}; }
  static StepOutcome terminal(TerminalReason reason) { return {Terminal{std::move(reason)}}; }
  static StepOutcome failed(EngineError error) { return {Failed{std::move(error)}}; }

  bool is_continue() const { return std::holds_alternative<Continue>(outcome); }

  bool operator==(const StepOutcome&) const = default;
};

}  // namespace corvane::agent
