/*
 * Turns the policy's verdict on an action into leave to run or a reason to refuse. The approver is
 * reached just for a verdict that needs confirmation, so a denied action is refused without
 * asking.
 */
#include "device_use/device_approver.h"

#include <fmt/format.h>

namespace corvane::device_use {

bool DenyingDeviceApprover::confirm(RiskCategory, const std::string&, std::stop_token) { return false; }

RiskCategory device_confirmation_category(std::string_view check_id) {
  std::string_view kind = check_id;
  // "chk-type" becomes "type" and is filed under Credentials, while "chk-click" falls through to
  // DataModification. The gate passes on the check id and not the verdict's own category, so this
  // mapping must agree with the one in check_device_action_policy.
  if (kind.starts_with("chk-")) kind.remove_prefix(4);
  if (kind == "launchApp" || kind == "openApp") return RiskCategory::AccountCreation;
  if (kind == "type") return RiskCategory::Credentials;
  return RiskCategory::DataModification;
}

bool confirm_device_action(DeviceApprover& approver, const std::string& check_id, std::stop_token stop) {
  return approver.confirm(device_confirmation_category(check_id), check_id, std::move(stop));
}

std::optional<std::string> gate_device_action(const DevicePolicy& policy, DeviceApprover& approver,
                                              const DeviceAction& action, std::stop_token stop) {
  const PolicyVerdict verdict = check_device_action_policy(policy, action);
  if (const auto* denied = std::get_if<PolicyDenied>(&verdict)) return fmt::format("blocked: {}", denied->reason);
  if (const auto* confirm = std::get_if<PolicyNeedsConfirmation>(&verdict)) {
    if (!confirm_device_action(approver, confirm->check_id, std::move(stop))) return "confirmation denied";
  }
  return std::nullopt;
}

}  // namespace corvane::device_use
