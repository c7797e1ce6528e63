#include "device_use/device_session.h"

#include <fmt/format.h>

namespace corvane::device_use {

DeviceTaskOutcome run_device_session(const DeviceTask&, const CuaDriver&, DeviceApprover&) {
  return {DeviceTaskOutcome::Kind::NotAvailable,
          "device sessions are not built into this engine yet (no screen capture or input driver)"};
}

std::string render_device_task_report(const DeviceTaskOutcome& outcome) {
  return fmt::format("Device use not available: {}", outcome.reason);
}

}  // namespace corvane::device_use
