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
#include "flow/flow_events.h"

namespace corvane::flow {

inline constexpr std::uint8_t kNoReview = 2;

struct FlowRunOptions {
  std::uint32_t max_depth = 4;
  std::uint32_t subagent_limit = 0;
  bool delegation = false;
  bool device_model_bound = false;
  std::uint8_t review_mode = kNoReview;  // 0 per node, 1 final, 2 no review
  bool device_use = false;
  bool orchestrator = false;
  bool operator==(const FlowRunOptions&) const = default;
};

enum class FlowPath : std::uint8_t { SingleAgent = 0, AlwaysPlan = 1, Conditional = 2 };

struct FlowChoice {
  FlowPath path = FlowPath::SingleAgent;
  std::optional<std::string> notice;  // source "flow"
  bool operator==(const FlowChoice&) const = default;
};

// `device_model_named`: the configuration names a device-use model; `reviewer_present`: the
// turn has a reviewer.
FlowRunOptions flow_run_options(const ExecutionFlow& flow, bool device_model_named, bool reviewer_present);

// The options of the legacy fork's planned turn.
FlowRunOptions legacy_run_options();

FlowChoice choose_flow_path(const ExecutionFlow& flow, bool gate_bound);

// With `escalateOnDelegators` and a delegator bound, a request the gate would answer directly is
// planned when it is 6 words or more or shows any planning cue; the explanation then says so.
ComplexityAssessment escalate_assessment(const ExecutionFlow& flow, ComplexityAssessment assessment);

inline constexpr std::string_view kTripwireRefusal =
    "Refused: the prompt tripped the input-injection tripwire (CORVANE_INPUT_TRIPWIRE=block).";

// The input tripwire over the prepared prompt (ASCII letters lower-cased): none when it holds
// no injection marker; else the event naming the classes found, blocked only when
// `CORVANE_INPUT_TRIPWIRE` is exactly "block".
std::optional<FlowEvent::InputTripwire> input_tripwire(std::string_view prompt);

// The score as a whole percent, rounded half away from zero and held to 0..100.
std::uint32_t complexity_percent(float score);

}  // namespace corvane::flow
