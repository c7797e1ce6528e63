#pragma once
// `AgentLoopRequest`: what the caller of an agent run (the flow interpreter for a turn) fills
// in, and `agent_loop_inputs`, the one place where it becomes the run's own inputs: the
// context, the history, the system prompt and the stop signal.
//
// The request reaches the user's view only through two outlets the caller already has: a
// `RunEventSink` and the turn's broadcast of `RunEvent`s. The run's sink passes every event to
// both, so the request holds no type of the areas above the agent loop.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/run_services.h"
#include "agent/stop_signal.h"
#include "runtime/broadcast.h"
#include "runtime/run_posture.h"
#include "threads/thread_records.h"

namespace corvane::llm {
class ModelClient;
}
namespace corvane::resources {
class ResourceGovernor;
}

namespace corvane::agent {
class RunEventSink;
struct AgentToolContext;
struct RunEvent;
}  // namespace corvane::agent

namespace corvane::agent::run {

// The run options the flow interpreter passes through.
struct AgentLoopRunOptions {
  std::uint32_t max_depth = 0;       // how deep sub-agents may nest
  std::uint32_t subagent_limit = 0;  // the largest number of parallel sub-agents
  bool delegation = false;
  bool device_model_bound = false;
  bool device_use = false;
};

// The service handles (`RunServices`) pass to the run's context unchanged.
struct AgentLoopRequest : RunServices {
  std::string model;
  std::filesystem::path workspace;
  std::string system_prompt;
  std::vector<threads::ChatMessage> history;  // ends with the turn's user message
  std::optional<std::string> classifier_role;  // "classify" when the turn has a planner block

  // Outlets: either may be absent.
  std::shared_ptr<RunEventSink> sink;
  std::shared_ptr<runtime::Broadcast<RunEvent>> events;

  std::shared_ptr<const llm::ModelClient> router;
  std::shared_ptr<resources::ResourceGovernor> governor;
  AgentLoopRunOptions options;

  std::shared_ptr<ModeClassifier> mode_classifier;  // labels the tasks of spawned sub-agents

  std::optional<std::string> thread_id;
  std::optional<std::string> strategy;
  std::optional<std::string> mode;
  std::optional<std::string> default_strategy;
  std::vector<std::string> allowed_strategies;

  // Flags. `trusted` is what the caller knows; the run adds the trust store's answer.
  runtime::PermissionMode permission_mode = runtime::PermissionMode::Ask;
  bool trusted = false;
  // The turn's answer to the directory trust prompt, shared by every run of the turn so the
  // user is asked at most once; none: the run keeps its own.
  runtime::SharedTrustDecision trust_decision;
  bool read_only_turn = false;
  bool open_checkpoints = false;
  bool execution_context = false;
  bool require_source_files = false;
  bool build_mode = false;
  bool verify_on_finish = false;
  bool record_actions = false;

  StopSignal stop;
};

// The inputs of one run. The context is shared so that stages and sub-agents can hold it for
// the run's length.
struct AgentLoopInputs {
  std::vector<threads::ChatMessage> history;
  std::shared_ptr<AgentToolContext> context;
  std::string system_prompt;
  StopSignal stop;
  AgentLoopRunOptions options;
  std::optional<std::string> classifier_role;
};

AgentLoopInputs agent_loop_inputs(AgentLoopRequest request);

// A sink that passes each event to `sink` and to `events`, whichever are present.
std::shared_ptr<RunEventSink> fan_out_event_sink(std::shared_ptr<RunEventSink> sink,
                                                 std::shared_ptr<runtime::Broadcast<RunEvent>> events);

}  // namespace corvane::agent::run
