#pragma once
// Durable missions at boot, and the default role of served turns. `CORVANE_MISSIONS` exactly
// "1" switches missions on: boot builds the mission manager over the missions directory and
// an empty live-mission table (the mission hub), and settles the missions a previous process
// left open. Both handles live as long as the turn handler built from them.

#include <memory>
#include <optional>
#include <string>

namespace corvane::flow {
struct MissionManager;
class MissionHub;
}  // namespace corvane::flow

namespace corvane::serve::boot {

struct MissionsHandle {
  std::shared_ptr<const flow::MissionManager> manager;
  std::shared_ptr<flow::MissionHub> hub;
};

// None (after the off line) unless missions are switched on.
std::optional<MissionsHandle> start_missions();

// `CORVANE_MODEL` when set and not empty, as written (not trimmed); else "chat".
std::string default_model_role();

}  // namespace corvane::serve::boot
