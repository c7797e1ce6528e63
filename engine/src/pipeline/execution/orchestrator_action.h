#pragma once
// The plan orchestrator's actions: the model answers each step with free text that should hold
// one JSON object naming one action. `parse_orchestrator_action` reads that text into a
// validated `OrchestratorAction`, or none when it gives no usable action (no braces, not
// exactly one object, a wrong type, a repeated key, an unknown action name, an empty required
// field). It never fails with an error and never logs.
//
// Plain values and pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::pipeline {

struct OrchestratorAction {
  struct RunNode {
    std::string id;
    bool operator==(const RunNode&) const = default;
  };
  struct SpawnDelegator {
    std::string mandate;
    bool operator==(const SpawnDelegator&) const = default;
  };
  struct SpawnSubAgent {
    std::string spec;
    bool operator==(const SpawnSubAgent&) const = default;
  };
  struct DelegatorCall {
    std::string from;
    std::string to;
    std::string msg;
    bool operator==(const DelegatorCall&) const = default;
  };
  struct ReplanSubtree {
    std::string id;
    std::string reason;
    bool operator==(const ReplanSubtree&) const = default;
  };
  struct SealPhase {
    std::uint32_t n = 0;
    bool operator==(const SealPhase&) const = default;
  };
  struct ReviewComponent {
    std::string id;
    bool operator==(const ReviewComponent&) const = default;
  };
  struct Abort {
    std::string reason;
    bool operator==(const Abort&) const = default;
  };
  struct Finalize {
    bool operator==(const Finalize&) const = default;
  };

  std::variant<RunNode, SpawnDelegator, SpawnSubAgent, DelegatorCall, ReplanSubtree, SealPhase, ReviewComponent, Abort,
               Finalize>
      action;

  bool operator==(const OrchestratorAction&) const = default;
};

// "unspecified": the reason of a replan or an abort that gave none.
std::string_view default_action_reason();
// A copy without leading and trailing Unicode white space.
std::string trimmed_string(std::string_view text);

// The span from the first "{" to the last "}" read as exactly one JSON object; the "action"
// name compared byte for byte; the variant's required fields not empty after trimming. Text
// fields come back trimmed.
std::optional<OrchestratorAction> parse_orchestrator_action(std::string_view reply);

}  // namespace corvane::pipeline
