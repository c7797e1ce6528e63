#include "flow/turn_mission.h"

#include "core/seams.h"
#include "core/utf8_repair.h"
#include "flow/mission_hub.h"
#include "flow/mission_manager.h"
#include "flow/turn_context.h"

namespace corvane::flow {

namespace {

// One orchestrator step: the transition, then its event when it was applied.
void step(const MissionManager& manager, MissionHub* hub, Mission& mission, MissionState state,
          std::string_view reason_code) {
  if (transition_mission(manager, mission, state, reason_code, "orchestrator", mission_clock_now())) {
    publish_mission_phase(hub, mission, mission_state_name(state));
  }
}

}  // namespace

std::optional<Mission> start_turn_mission(const TurnContext& context, std::string_view goal) {
  if (!env_opt_in("CORVANE_MISSIONS")) return std::nullopt;
  if (!context.mission_manager) return std::nullopt;
  const MissionManager& manager = *context.mission_manager;
  auto created = create_goal_mission(manager, goal, context.thread_id, to_utf8_lossy(context.workspace_dir.native()),
                                     MissionMode::Goal, MissionBudgets{}, mission_clock_now());
  if (!created) return std::nullopt;
  Mission mission = std::move(*created);
  MissionHub* hub = context.mission_hub.get();
  publish_mission_phase(hub, mission, "intake");
  for (MissionState state : {MissionState::Planning, MissionState::PlanReview, MissionState::Executing}) {
    step(manager, hub, mission, state, mission_state_name(state));
  }
  return mission;
}

void finish_turn_mission(const MissionManager* manager, MissionHub* hub, Mission& mission, bool succeeded) {
  if (manager == nullptr) return;
  if (succeeded) {
    for (MissionState state : {MissionState::Verifying, MissionState::Consolidating, MissionState::Closed}) {
      step(*manager, hub, mission, state, mission_state_name(state));
    }
    return;
  }
  step(*manager, hub, mission, MissionState::Failed, "failed");
}

}  // namespace corvane::flow
