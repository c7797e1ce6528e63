#include "flow/mission_manager.h"

#include <chrono>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/try.h"
#include "invocation/typed_id.h"

namespace corvane::flow {

namespace {

constexpr std::string_view kMissionManagerLog = "corvane_engine::engine::mission_manager";

class NoopCloseObserver final : public MissionCloseObserver {
 public:
  tl::expected<void, std::string> on_mission_closed(const std::string&, const std::string&,
                                                    const std::string&) override {
    return {};
  }
};

void run_close_hook(const MissionManager& manager, const Mission& mission, std::string_view reason_code) {
  if (env_get("CORVANE_MISSION_CLEANUP") == std::optional<std::string>("0")) return;
  const std::string reason(reason_code);
  for (const auto& observer : manager.close_observers) {
    if (!observer) continue;
    auto outcome = observer->on_mission_closed(mission.mission_id, mission.workspace, reason);
    if (!outcome) {
      log_warn(kMissionManagerLog, fmt::format("[mission {}] close-hook cleanup failed (fail-soft): {}", mission.mission_id,
                                       outcome.error()));
    }
  }
}

}  // namespace

MissionManager new_mission_manager(std::shared_ptr<const MissionStore> store) {
  MissionManager manager;
  manager.close_observers.push_back(std::make_shared<NoopCloseObserver>());
  manager.store = std::move(store);
  return manager;
}

bool is_legal_transition(MissionState from, MissionState to) {
  using S = MissionState;
  if (is_terminal(from)) return false;
  if (to == S::Failed || to == S::Cancelled) return true;
  switch (from) {
    case S::Intake: return to == S::Planning;
    case S::Planning: return to == S::PlanReview;
    case S::PlanReview: return to == S::Executing || to == S::Suspended;
    case S::Executing: return to == S::Suspended || to == S::Verifying;
    case S::Suspended: return to == S::PlanReview || to == S::Executing;
    case S::Verifying: return to == S::Executing || to == S::Consolidating;
    case S::Consolidating: return to == S::Closed;
    default: return false;
  }
}

Result<void> transition_mission(const MissionManager& manager, Mission& mission, MissionState to,
                                std::string_view reason_code, std::string_view actor, std::int64_t at_unix) {
  if (!is_legal_transition(mission.state, to)) {
    return fail(EngineError::internal(fmt::format("illegal mission transition {} → {}",
                                                  mission_state_display(mission.state), mission_state_display(to))));
  }
  Mission changed = mission;
  changed.state = to;
  changed.updated_at_unix = at_unix;
  CORVANE_CHECK(save_mission(*manager.store, changed));
  mission = std::move(changed);
  CORVANE_CHECK(append_mission_transition(*manager.store, mission.mission_id,
                                          MissionTransition{to, at_unix, std::string(reason_code), std::string(actor)}));
  if (is_terminal(to)) run_close_hook(manager, mission, reason_code);
  return {};
}

Result<Mission> create_goal_mission(const MissionManager& manager, std::string_view goal, std::string_view thread_id,
                                    std::string_view workspace, MissionMode mode, MissionBudgets budgets,
                                    std::int64_t now) {
  Mission mission;
  mission.mission_id = invocation::new_typed_id(invocation::IdKind::Msn);
  mission.thread_id = std::string(thread_id);
  mission.workspace = std::string(workspace);
  mission.goal_digest = to_hex(sha256(goal));
  mission.mode = mode;
  mission.budgets = budgets;
  mission.risk_class = RiskClass::R0;
  mission.state = MissionState::Intake;
  mission.phase_ordinal = 0;
  mission.created_at_unix = now;
  mission.updated_at_unix = now;
  CORVANE_CHECK(create_mission(*manager.store, mission));
  return mission;
}

RecoveryCounts recover_missions_at_boot(const MissionManager& manager, std::int64_t now) {
  RecoveryCounts counts;
  auto listed = list_missions(*manager.store);
  if (!listed) return counts;
  for (const MissionSummary& summary : *listed) {
    if (is_terminal(summary.state)) continue;
    auto loaded = load_mission(*manager.store, summary.mission_id);
    if (!loaded || !*loaded) continue;
    Mission mission = std::move(**loaded);
    switch (mission.state) {
      case MissionState::Intake:
      case MissionState::Planning:
      case MissionState::Verifying:
      case MissionState::Consolidating:
        if (transition_mission(manager, mission, MissionState::Failed, "unrecoverable", "reaper", now)) ++counts.failed;
        break;
      case MissionState::PlanReview:
      case MissionState::Executing:
        if (transition_mission(manager, mission, MissionState::Suspended, "recovered_detached", "reaper", now)) {
          ++counts.parked;
        }
        break;
      case MissionState::Suspended:
        ++counts.reindexed;
        break;
      default:
        break;
    }
  }
  return counts;
}

std::int64_t mission_clock_now() {
  const auto since = wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace corvane::flow
