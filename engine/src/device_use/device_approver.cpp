#include "device_use/device_approver.h"

#include <fmt/format.h>

namespace corvane::device_use {

bool DenyingDeviceApprover::confirm(RiskCategory, const std::string&, std::stop_token) { return false; }

std::optional<std::string> gate_device_action(const DevicePolicy& policy, DeviceApprover& approver,
                                              const DeviceAction& action, std::stop_token stop) {
  const PolicyVerdict verdict = check_device_action_policy(policy, action);
  if (const auto* denied = std::get_if<PolicyDenied>(&verdict)) return fmt::format("blocked: {}", denied->reason);
  if (const auto* confirm = std::get_if<PolicyNeedsConfirmation>(&verdict)) {
    if (!approver.confirm(confirm->category, confirm->check_id, stop)) return "confirmation denied";
  }
  return std::nullopt;
}

}  // namespace corvane::device_use
