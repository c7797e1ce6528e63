#pragma once
// A flow event sink that keeps every run and flow event it is sent, in arrival order, for tests
// of the flow interpreter and the goal pipeline. Sending is safe from any thread (the nodes of a
// plan may report at once); read the recorded events once the run is over.

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "turns/turn_events.h"

namespace corvane::testing {

class RecordingFlowSink final : public turns::TurnEventSink {
 public:
  void send(const agent::RunEvent& event) override {
    std::lock_guard lock(mutex_);
    run_events.push_back(event);
  }
  void send_turn_event(const turns::TurnEvent& event) override {
    std::lock_guard lock(mutex_);
    flow_events.push_back(event);
  }

  // The flow events, or the run events, of one kind in order.
  template <typename Kind>
  std::vector<Kind> flow_of() const {
    std::vector<Kind> out;
    for (const auto& event : flow_events) {
      if (const auto* found = std::get_if<Kind>(&event.event)) out.push_back(*found);
    }
    return out;
  }
  template <typename Kind>
  std::vector<Kind> run_of() const {
    std::vector<Kind> out;
    for (const auto& event : run_events) {
      if (const auto* found = std::get_if<Kind>(&event.event)) out.push_back(*found);
    }
    return out;
  }
  // The notices as "{source}: {message}".
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& notice : flow_of<turns::TurnEvent::Notice>()) out.push_back(notice.source + ": " + notice.message);
    return out;
  }

  std::vector<agent::RunEvent> run_events;
  std::vector<turns::TurnEvent> flow_events;

 private:
  std::mutex mutex_;
};

}  // namespace corvane::testing
