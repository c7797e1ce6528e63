#pragma once
// The flow interpreter's decisions that depend only on the turn's execution flow and its
// switches: the run options handed to the agent run and the goal pipeline, the path a turn
// takes with the notice that explains it, the legacy options, and how the complexity gate's
// verdict is escalated and reported. Pure functions; the environment is read afresh on every
// call, each variable only where its rule uses it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flow/complexity_heuristic.h"
#include "flow/execution_flow.h"
#include "turns/turn_events.h"
#include "turns/run_options.h"

namespace corvane::flow {

enum class FlowPath : std::uint8_t { SingleAgent = 0, AlwaysPlan = 1, Conditional = 2 };

struct FlowChoice {
  FlowPath path = FlowPath::SingleAgent;
  std::optional<std::string> notice;  // source "flow"
  bool operator==(const FlowChoice&) const = default;
};

// `device_model_named`: the configuration names a device-use model; `reviewer_present`: the
// turn has a reviewer.
turns::TurnRunOptions flow_run_options(const ExecutionFlow& flow, bool device_model_named, bool reviewer_present);

// The options of the legacy fork's planned turn.
turns::TurnRunOptions legacy_run_options();

FlowChoice choose_flow_path(const ExecutionFlow& flow, bool gate_bound);

// With `escalateOnDelegators` and a delegator bound, a request the gate would answer directly is
// planned when it is 6 words or more or shows any planning cue; the explanation then says so.
ComplexityAssessment escalate_assessment(const ExecutionFlow& flow, ComplexityAssessment assessment);

inline constexpr std::string_view kTripwireRefusal =
    "Refused: the prompt tripped the input-injection tripwire (CORVANE_INPUT_TRIPWIRE=block).";

// The input tripwire over the prepared prompt (ASCII letters lower-cased): none when it holds
// no injection marker; else the event naming the classes found, blocked only when
// `CORVANE_INPUT_TRIPWIRE` is exactly "block".
std::optional<turns::TurnEvent::InputTripwire> input_tripwire(std::string_view prompt);

// The score as a whole percent, rounded half away from zero and held to 0..100.
std::uint32_t complexity_percent(float score);

}  // namespace corvane::flow
