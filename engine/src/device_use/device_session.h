#pragma once
// One device task and how it ended. This build has no capture-decide-act session: every task
// ends at once as not available, saying so, whatever its driver and approver could do.

#include <cstdint>
#include <optional>
#include <string>

#include "device_use/cua_driver.h"
#include "device_use/device_approver.h"

namespace corvane::device_use {

struct DeviceTask {
  std::string task;  // trimmed
  DevicePolicy policy;
  std::optional<std::string> target;  // the application or window aimed at
  std::uint32_t max_steps = 40;
  DeviceEnvironment environment = DeviceEnvironment::Desktop;
  DeviceMode mode = DeviceMode::Active;
};

struct DeviceTaskOutcome {
  enum class Kind { NotAvailable };
  Kind kind = Kind::NotAvailable;
  std::string reason;
};

DeviceTaskOutcome run_device_session(const DeviceTask& task, const CuaDriver& driver, DeviceApprover& approver);

// "Device use not available: {reason}" for a task that could not run.
std::string render_device_task_report(const DeviceTaskOutcome& outcome);

}  // namespace corvane::device_use
