#pragma once
// Who says yes or no to a device action that the policy wants confirmed, and the gate that
// puts every action through the policy and, where needed, the approver.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "device_use/device_policy.h"

namespace corvane::device_use {

// Implementations must be safe to call from any thread; `confirm` may wait for a person and
// answers no when `stop` fires first.
class DeviceApprover {
 public:
  virtual ~DeviceApprover() = default;
  // `description` is the confirmation's check id ("chk-click").
  virtual bool confirm(RiskCategory category, const std::string& description, std::stop_token stop) = 0;
};

// For tasks that nobody can be asked about: every confirmation is refused.
class DenyingDeviceApprover final : public DeviceApprover {
 public:
  bool confirm(RiskCategory category, const std::string& description, std::stop_token stop) override;
};

// The category a confirmation is filed under, read from its check id alone: a leading "chk-"
// is taken off, then AccountCreation for launchApp and openApp, Credentials for type and
// DataModification for every other name (the policy's own filing).
RiskCategory device_confirmation_category(std::string_view check_id);

// Asks `approver` about `check_id` (the whole id, "chk-" included) under its filed category.
bool confirm_device_action(DeviceApprover& approver, const std::string& check_id, std::stop_token stop);

// Why the action may not run, or none when it may: "blocked: {reason}" when the policy
// refuses it, "confirmation denied" when it needs a confirmation the approver does not give.
std::optional<std::string> gate_device_action(const DevicePolicy& policy, DeviceApprover& approver,
                                              const DeviceAction& action, std::stop_token stop);

}  // namespace corvane::device_use
