#pragma once
// One device task from start to end: the platform check, then capture, decide, check, confirm
// and act, step after step, until the model says done, the screen stops changing, the step
// budget runs out or something fails; and the plain-text report of what happened.
//
// The session runs on its caller's thread and returns when the task ends. It borrows the
// driver, the approver, the observer and the model client for that long; each must be safe to
// call from any thread. Nothing is written to disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "device_use/cua_driver.h"
#include "device_use/device_approver.h"
#include "device_use/device_task_records.h"

namespace corvane::llm {
class ModelClient;
}

namespace corvane::device_use {

struct DeviceTask {
  std::string task;  // trimmed
  DevicePolicy policy;
  std::optional<std::string> target;  // the display or window aimed at
  std::uint32_t max_steps = 40;
  DeviceEnvironment environment = DeviceEnvironment::Desktop;
  DeviceMode mode = DeviceMode::Active;
};

struct DeviceTaskOutcome {
  enum class Kind { Complete, StepLimit, Stalled, Aborted, NotAvailable };
  Kind kind = Kind::NotAvailable;
  // The done action's summary (Complete), the error (Aborted) or the reason (NotAvailable).
  std::string text;

  bool operator==(const DeviceTaskOutcome&) const = default;
};

struct DeviceTaskResult {
  DeviceTaskOutcome outcome;
  std::vector<DeviceStepRecord> steps;  // in step order, also those before an abort
};

// Why a background-mode task cannot run on this engine: it has no virtual display to act on.
std::string_view background_mode_reason();

// The task on `driver`. Background mode ends at once as not available, before the driver is
// asked anything; so does a mode the platform cannot serve. A stop request ends the task as
// aborted before its next step.
DeviceTaskResult run_device_session(const DeviceTask& task, std::shared_ptr<const CuaDriver> driver,
                                    DeviceApprover& approver, DeviceObserver& observer,
                                    std::shared_ptr<const llm::ModelClient> client, std::stop_token stop = {});

// "Device use not available: {reason}" alone for a task that could not run; otherwise the
// outcome's line, "Ran {n} step(s):" and one line per step naming its actions and failures.
std::string render_device_task_report(const DeviceTaskResult& result);

struct DeviceTaskReport {
  std::string text;
  bool complete = false;  // the model declared the task done

  bool operator==(const DeviceTaskReport&) const = default;
};

// The session on the driver of `make_cua_driver`, rendered.
DeviceTaskReport run_device_task(const DeviceTask& task, DeviceApprover& approver, DeviceObserver& observer,
                                 std::shared_ptr<const llm::ModelClient> client, std::stop_token stop = {});

}  // namespace corvane::device_use
