#pragma once
// The process's record of mission phases: per mission, the last 512 phase events and a live
// broadcast channel (256 slots) that observers may subscribe to. One lock, held for one whole
// publish, so a mission's events appear in its history and on its channel in publish order.
// Entries live as long as the process.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flow/mission_record.h"
#include "runtime/broadcast.h"

namespace corvane::flow {

inline constexpr std::size_t kMissionHistoryLimit = 512;
inline constexpr std::size_t kMissionChannelCapacity = 256;

struct MissionPhaseEvent {
  std::string mission_id;
  std::int64_t at_unix = 0;  // the mission's `updated_at_unix` when published
  std::uint32_t phase_ordinal = 0;
  std::string state;  // serialized name of the mission's state
  std::string phase;  // the phase label (the state just entered)
  bool operator==(const MissionPhaseEvent&) const = default;
};

class MissionHub {
 public:
  // Records the event in the mission's history (oldest dropped past 512) and sends it to the
  // mission's subscribers, if any.
  void publish(const std::string& mission_id, const MissionPhaseEvent& event);
  // The mission's recorded events, oldest first (empty for an unknown mission).
  std::vector<MissionPhaseEvent> history(std::string_view mission_id) const;
  // A receiver of the mission's events published from now on.
  runtime::Broadcast<MissionPhaseEvent>::Receiver subscribe(const std::string& mission_id);

 private:
  struct Entry;
  Entry& entry_locked(const std::string& mission_id);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
};

void mission_hub_publish(MissionHub& hub, const std::string& mission_id, const MissionPhaseEvent& event);

// Publishes the mission's current state under `phase`; nothing without a hub.
void publish_mission_phase(MissionHub* hub, const Mission& mission, std::string_view phase);

}  // namespace corvane::flow
