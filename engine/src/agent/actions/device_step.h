#pragma once
// The agent's device-use step: one whole device task for a "device_use" action. It checks
// that device use is switched on, reads the task and its options, refuses what this engine
// cannot do (background mode), runs the device session on the driver of `make_cua_driver`
// with the default device policy, an approver, the turn's observer and the run's routing
// client, records the device provenance and returns the session's report.
//
// Every action the policy wants confirmed goes to the approver: the run's approval prompter
// when it has one, else an approver that refuses them all.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

#include "agent/run_events.h"
#include "agent/terminal_reason.h"
#include "core/json_fwd.h"
#include "device_use/device_approver.h"
#include "device_use/device_task_records.h"

namespace corvane::agent {
class Approver;
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::actions {

// Ok only for a completed task, Failed for one that did not complete or has no task; the
// refusals of the step itself ("device use is not enabled …", background mode) are Refused.
ActionOutcome run_device_step(AgentToolContext& context, const json::Value& args, std::stop_token stop);

// Asks the run's approval prompter. An "always" answer lets later confirmations of the same
// category pass for the rest of this device task, except Financial and Credentials, which are
// asked every time. Safe from any thread; the list is locked only to read or add a category.
class PromptingDeviceApprover final : public device_use::DeviceApprover {
 public:
  explicit PromptingDeviceApprover(std::shared_ptr<Approver> prompter);
  bool confirm(device_use::RiskCategory category, const std::string& description, std::stop_token stop) override;

 private:
  const std::shared_ptr<Approver> prompter_;
  std::mutex mutex_;
  std::vector<device_use::RiskCategory> always_;  // guarded by mutex_
};

// The approver a device task of this run gets.
std::unique_ptr<device_use::DeviceApprover> device_step_approver(const AgentToolContext& context);

// The agent's window on a running device task: each screenshot goes to the turn as an image
// (a "deviceScreen" status whose text is the PNG's data URL, titled with the task's mode and
// counted with the step index) and each finished step as a "device" notice
// ("step 2: click, type — 1 failed"). Safe from any thread, as its run event sink is.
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

}  // namespace corvane::agent::actions
