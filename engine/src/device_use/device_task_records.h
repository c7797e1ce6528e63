#pragma once
// The records a device task shares between the session that runs it, the actuator that
// carries its actions out and its caller: one finished step, and the observer through which
// the caller watches the task. (The task's `DeviceMode` lives with the action names.)

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device_use/device_action_request.h"

namespace corvane::device_use {

// One finished step.
struct DeviceStepRecord {
  std::uint32_t index = 0;                  // counted from 0
  std::string reasoning;                    // the model's reasoning of this step's request
  std::vector<DeviceActionResult> results;  // one per handled action, refused ones included
  std::uint64_t fingerprint = 0;            // of this step's screenshot, as the capture gave it

  bool operator==(const DeviceStepRecord&) const = default;
};

// The kind names of the step's results joined by ", ", and how many of them failed: how
// reports and notices name a step.
std::string step_action_kinds(const DeviceStepRecord& step);
std::size_t step_failed_actions(const DeviceStepRecord& step);

// The caller's window on a running task. The session calls `on_capture` once per step right
// after the capture and `on_step` once per step after its actions, from the task's thread;
// implementations must not block for long.
class DeviceObserver {
 public:
  virtual ~DeviceObserver() = default;
  virtual void on_capture(std::uint32_t step, std::string_view png) = 0;
  virtual void on_step(const DeviceStepRecord& step) = 0;
};

}  // namespace corvane::device_use
