#include "flow/mission_hub.h"

#include <deque>

namespace corvane::flow {

struct MissionHub::Entry {
  std::deque<MissionPhaseEvent> history;
  runtime::Broadcast<MissionPhaseEvent> channel{kMissionChannelCapacity};
};

MissionHub::Entry& MissionHub::entry_locked(const std::string& mission_id) {
  auto it = entries_.find(mission_id);
  if (it == entries_.end()) it = entries_.emplace(mission_id, std::make_shared<Entry>()).first;
  return *it->second;
}

void MissionHub::publish(const std::string& mission_id, const MissionPhaseEvent& event) {
  std::lock_guard lock(mutex_);
  Entry& entry = entry_locked(mission_id);
  entry.history.push_back(event);
  while (entry.history.size() > kMissionHistoryLimit) entry.history.pop_front();
  entry.channel.send(event);
}

std::vector<MissionPhaseEvent> MissionHub::history(std::string_view mission_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(mission_id);
  if (it == entries_.end()) return {};
  return {it->second->history.begin(), it->second->history.end()};
}

runtime::Broadcast<MissionPhaseEvent>::Receiver MissionHub::subscribe(const std::string& mission_id) {
  std::lock_guard lock(mutex_);
  return entry_locked(mission_id).channel.subscribe();
}

void mission_hub_publish(MissionHub& hub, const std::string& mission_id, const MissionPhaseEvent& event) {
  hub.publish(mission_id, event);
}

void publish_mission_phase(MissionHub* hub, const Mission& mission, std::string_view phase) {
  if (hub == nullptr) return;
  MissionPhaseEvent event{mission.mission_id, mission.updated_at_unix, mission.phase_ordinal,
                          std::string(mission_state_name(mission.state)), std::string(phase)};
  mission_hub_publish(*hub, mission.mission_id, event);
}

}  // namespace corvane::flow
