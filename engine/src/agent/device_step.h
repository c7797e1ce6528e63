#pragma once
// The agent's device-use step: one whole device task for a "device_use" action. It checks
// that device use is switched on, reads the task and its options, refuses what this engine
// cannot do (background mode), runs the device session on the driver of `make_cua_driver`
// with the default device policy, an approver, the turn's observer and the run's routing
// client, records the device provenance and returns the session's report.
//
// Every action the policy wants confirmed goes to the approver: the run's approval prompter
// when it has one, else an approver that refuses them all.

#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "agent/terminal_reason.h"
#include "core/json_fwd.h"
#include "device_use/device_approver.h"

namespace corvane::agent {

struct AgentToolContext;
class Approver;

// ok only for a completed task. Refusals of the step itself ("device use is not enabled …",
// the missing task, background mode) are ok false.
ToolOutcome run_device_step(AgentToolContext& context, const json::Value& args, std::stop_token stop);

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

}  // namespace corvane::agent
