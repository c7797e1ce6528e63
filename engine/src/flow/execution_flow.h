#pragma once
// How a published configuration says its turns run: the `executionFlow` value with its four
// stages (intake, planning, execution, finalize), read into `ExecutionFlow` with a default for
// every key, and the built-in flow used when a configuration has none. The served-turn driver
// and the flow interpreter read it; nothing here checks the roles against the bindings.
// Plain values and pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <variant>

#include "core/json_fwd.h"
#include "model/role_slot.h"
#include "turns/run_options.h"

namespace corvane::flow {

using model::RoleSlot;

// How the finalize stage reviews: per node or the final answer only (never `None`, which is
// the run options' word for a turn with no reviewer).
using turns::ReviewMode;

struct ExecutionFlow {
  struct Intake {
    RoleSlot complexity_binding = RoleSlot::ComplexityAnalyzer;
    float threshold = 0.65f;
    bool escalate_on_delegators = false;
    bool operator==(const Intake&) const = default;
  };
  struct Planning {
    RoleSlot planner_binding = RoleSlot::Planner;
    std::optional<RoleSlot> orchestrator_binding;
    bool operator==(const Planning&) const = default;
  };
  struct FinalizeReviewer {
    ReviewMode mode = ReviewMode::PerNode;
    RoleSlot binding = RoleSlot::Reviewer;
    bool operator==(const FinalizeReviewer&) const = default;
  };
  struct Finalize {
    std::optional<FinalizeReviewer> reviewer;
    std::optional<RoleSlot> summarizer_binding;
    bool operator==(const Finalize&) const = default;
  };
  struct Delegator {
    RoleSlot binding = RoleSlot::Delegator;
    std::uint8_t max_depth = 4;
    bool operator==(const Delegator&) const = default;
  };
  struct Execution {
    bool device_use = false;
    RoleSlot agent_binding = RoleSlot::Agent;
    std::optional<RoleSlot> subagent_binding;
    std::optional<Delegator> delegator;
    bool operator==(const Execution&) const = default;
  };

  std::optional<Intake> intake;
  std::optional<Planning> planning;
  Finalize finalize;
  Execution execution;

  bool operator==(const ExecutionFlow&) const = default;
};

// What reading a configuration's flow gave.
struct FlowAbsent {
  bool operator==(const FlowAbsent&) const = default;
};
struct FlowUnreadable {
  bool operator==(const FlowUnreadable&) const = default;
};
using FlowParseOutcome = std::variant<ExecutionFlow, FlowAbsent, FlowUnreadable>;

// Absent for anything but a JSON object (null included); Unreadable for an object without an
// `execution` object; otherwise the flow, every missing or mistyped key at its default. Never
// fails and reads nothing else.
FlowParseOutcome parse_execution_flow(const json::Value& value);

// The built-in flow: every stage present, device use on, an orchestrator, a sub-agent role, a
// delegator (depth 4), a per-node reviewer and a summarizer.
ExecutionFlow default_execution_flow();

}  // namespace corvane::flow
