/*
 * Decides from the environment whether this process keeps durable missions, and which role a
 * served turn gets by default. Mission start-up runs in order: store, manager over it, recovery
 * through that manager, then a fresh hub handed out with the manager.
 */
#include "serve/boot/missions_step.h"

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "flow/mission_hub.h"
#include "flow/mission_manager.h"
#include "flow/mission_store.h"

namespace corvane::serve::boot {

std::optional<MissionsHandle> start_missions() {
  if (env_get("CORVANE_MISSIONS") != "1") {
    status_line("missions: off (default; CORVANE_MISSIONS unset)");
    return std::nullopt;
  }
  status_line("missions: ENABLED (complex turns promote to durable Missions; ObserveMission live)");
  auto store = std::make_shared<const flow::MissionStore>(flow::MissionStore{flow::resolve_missions_dir()});
  auto manager = std::make_shared<const flow::MissionManager>(flow::new_mission_manager(std::move(store)));
  // Recovery finishes before the handle is returned, so no caller can use this manager while
  // leftovers are still being settled. A start with nothing to settle prints no recovery line.
  auto counts = flow::recover_missions_at_boot(*manager, flow::mission_clock_now());
  if (counts.parked + counts.reindexed + counts.failed != 0) {
    status_line(fmt::format("mission recovery — parked {}, reindexed {}, failed {}", counts.parked, counts.reindexed,
                            counts.failed));
  }
  return MissionsHandle{std::move(manager), std::make_shared<flow::MissionHub>()};
}

std::string default_model_role() {
  auto model = env_get("CORVANE_MODEL");
  if (model && !model->empty()) return *model;
  return "chat";
}

}  // namespace corvane::serve::boot
