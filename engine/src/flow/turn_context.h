#pragma once
// `TurnContext`: what the served-turn driver settles for one turn and lends, mutably, to the
// flow interpreter for the whole turn. The flow appends the turn's user message to `history`
// before any path runs and the assistant message after a successful answer; everything else
// it only reads and hands on to the agent run, the goal pipeline and the mission phases.
//
// The handles are shared and optional unless noted; the driver fills them (the mission
// handles are present exactly when missions were switched on at start-up).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/run_services.h"
#include "agent/stop_signal.h"
#include "flow/complexity_gate.h"
#include "flow/execution_flow.h"
#include "pipeline/goal_pipeline.h"
#include "roles/retrieval/role_retrieval.h"
#include "runtime/run_posture.h"
#include "threads/thread_records.h"

namespace corvane::llm {
class ModelClient;
}
namespace corvane::resources {
class ResourceGovernor;
}

namespace corvane::flow {

struct MissionManager;
class MissionHub;

// Present when the turn can plan: the complexity gate's settings for this turn, handed to the
// gate, and the goal pipeline's planner binding, handed to the pipeline a planned turn runs.
struct PlannerBlock {
  ComplexityGateConfig gate;
  // Settled per turn by the served-turn driver (serve/turn/turn_driver.cpp) with
  // pipeline::served_turn_planner_binding; the default has no model caller, so its planner and
  // summarizer calls fail and a plan answers with its step report.
  pipeline::PlannerBinding binding;
  // The roles retrieved for the turn's text, best first, for the planner's inventory; empty
  // when roles are off or not yet live.
  std::vector<roles::RetrievedRole> roles;
};

// The flags copied into the agent run's request.
struct TurnFlags {
  runtime::PermissionMode permission_mode = runtime::PermissionMode::Ask;
  bool trusted = false;
  bool read_only_turn = false;
  bool build_mode = false;
};

// The service handles (`RunServices`) go to the agent run as they are, except the reviewer,
// which goes only as the flow's review mode says.
struct TurnContext : agent::RunServices {
  std::string model_name;
  std::filesystem::path workspace_dir;
  std::string system_prompt;  // used when the turn has no preamble
  std::vector<threads::ChatMessage> history;  // oldest first
  std::string thread_id;
  std::optional<PlannerBlock> planner;  // present: the complexity gate is bound

  // Always present when a turn runs: the model client of the turn and the process's governor.
  std::shared_ptr<const llm::ModelClient> model_client;
  std::shared_ptr<resources::ResourceGovernor> governor;

  std::shared_ptr<const MissionManager> mission_manager;
  std::shared_ptr<MissionHub> mission_hub;

  TurnFlags flags;
  // The flow the driver already resolved for the turn's configuration; absent: the flow
  // interpreter reads the cached configuration's itself.
  std::optional<ExecutionFlow> flow;

  // Asks the turn's work to stop (the broker cancelled the turn).
  agent::StopSignal stop;
};

}  // namespace corvane::flow
