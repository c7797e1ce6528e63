#pragma once
// A run event sink that keeps every event it is sent, for tests of the agent loop's stages.
// Safe from any thread, as the sub-agents of one step may send at once.

#include <mutex>
#include <vector>

#include "agent/run_events.h"

namespace corvane::testing {

class RecordingEventSink final : public agent::RunEventSink {
 public:
  void send(const agent::RunEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }

  std::vector<agent::RunEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The events of one kind, in order.
  template <typename Kind>
  std::vector<Kind> of() const {
    std::vector<Kind> out;
    for (const auto& event : events()) {
      if (const auto* found = std::get_if<Kind>(&event.event)) out.push_back(*found);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<agent::RunEvent> events_;
};

}  // namespace corvane::testing
