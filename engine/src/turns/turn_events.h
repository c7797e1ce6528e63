#pragma once
// Where a served turn reports: the agent run's events (`agent::RunEvent`) and those the flow
// adds of its own (a notice, the input tripwire, the complexity gate's verdict, a refusal, and
// a planned turn's plan outline and node progress). The turn driver hands `run_turn_flow` one `TurnEventSink`; the agent
// run gets the same sink as its `RunEventSink`. The serving layer implements it over the
// turn's frames.
//
// Like every `RunEventSink`, implementations must be safe to call from any thread, never fail
// and never wait for the user.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "agent/run_events.h"
#include "runtime/broadcast.h"

namespace corvane::turns {

// One step of a plan as the user sees it before it runs.
struct PlanOutlineStep {
  std::string id;
  std::string label;   // the step's task, clipped
  std::string status;  // "pending"
  bool operator==(const PlanOutlineStep&) const = default;
};

// How far a plan node's run has come.
enum class NodeRunStatus : std::uint8_t { Started = 0, Finished = 1, NotFinished = 2 };

struct TurnEvent {
  // A notice of the flow itself: turn preparation's sources, or "flow".
  struct Notice {
    std::string source;
    std::string message;
    bool operator==(const Notice&) const = default;
  };
  // The prompt holds injection markers; `blocked` when the turn is refused for them.
  struct InputTripwire {
    std::string message;
    bool blocked = false;
    bool operator==(const InputTripwire&) const = default;
  };
  // The complexity gate's verdict: "complex" or "simple", why, and the score as a whole
  // percent 0 to 100.
  struct Complexity {
    std::string label;
    std::string rationale;
    float percent = 0.0f;
    bool operator==(const Complexity&) const = default;
  };
  // The turn is refused; the text is its whole answer.
  struct Refusal {
    std::string text;
    bool operator==(const Refusal&) const = default;
  };

  // The plan a planned turn is about to run, one step per node in plan order.
  struct PlanOutline {
    std::vector<PlanOutlineStep> steps;
    bool operator==(const PlanOutline&) const = default;
  };
  // A plan node's start (the task's preview) or end (the output's preview).
  struct NodeProgress {
    std::string node_id;
    std::string preview;
    NodeRunStatus status = NodeRunStatus::Started;
    bool operator==(const NodeProgress&) const = default;
  };

  using Kind = std::variant<Notice, InputTripwire, Complexity, Refusal, PlanOutline, NodeProgress>;
  Kind event;

  bool operator==(const TurnEvent&) const = default;
};

class TurnEventSink : public agent::RunEventSink {
 public:
  virtual void send_turn_event(const TurnEvent& event) = 0;
};

// The turn's broadcast of run events: whoever subscribed before the run sees every event the
// run sends to its sink. May be absent.
using TurnEventSender = std::shared_ptr<runtime::Broadcast<agent::RunEvent>>;

}  // namespace corvane::turns
