#pragma once
// The mission phases of a planned turn: before the goal pipeline runs, a mission is created
// and walked to executing; after it returns, to closed (through verifying and consolidating)
// or to failed. Every phase entered is published to the hub. Nothing here fails the turn: a
// mission that cannot be created means the turn runs without one, and a transition that fails
// is dropped with its event.

#include <optional>
#include <string_view>

#include "flow/mission_record.h"

namespace corvane::flow {

struct TurnContext;
struct MissionManager;
class MissionHub;

// None unless `CORVANE_MISSIONS` is exactly "1" and the context carries a manager.
std::optional<Mission> start_turn_mission(const TurnContext& context, std::string_view goal);

void finish_turn_mission(const MissionManager* manager, MissionHub* hub, Mission& mission, bool succeeded);

}  // namespace corvane::flow
