#pragma once
// The agent's window on a running device task: each screenshot goes to the turn as an image
// (a "deviceScreen" status whose text is the PNG's data URL, titled with the task's mode and
// counted with the step index) and each finished step as a "device" notice
// ("step 2: click, type — 1 failed"). Safe from any thread, as its run event sink is.

#include <cstdint>
#include <memory>
#include <string_view>

#include "agent/run_events.h"
#include "device_use/device_task_records.h"

namespace corvane::agent {

// The largest screenshot sent to the turn; larger ones (and empty ones) are not shown.
inline constexpr std::size_t kDeviceScreenMaxBytes = 6 * 1024 * 1024;

class TurnDeviceObserver final : public device_use::DeviceObserver {
 public:
  TurnDeviceObserver(std::shared_ptr<RunEventSink> events, device_use::DeviceMode mode);

  void on_capture(std::uint32_t step, std::string_view png) override;
  void on_step(const device_use::DeviceStepRecord& step) override;

 private:
  // ---- set at construction, then read-only ----
  const std::shared_ptr<RunEventSink> events_;
  const device_use::DeviceMode mode_;
};

}  // namespace corvane::agent
