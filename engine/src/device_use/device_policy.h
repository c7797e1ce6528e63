#pragma once
// The device policy every action passes before it runs: it lets the action through, refuses
// it (a blocked application), or asks for a confirmation filed under a risk category. Pure
// functions over plain values.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "device_use/device_action.h"

namespace corvane::device_use {

// What a confirmation is filed under, in this order.
enum class RiskCategory : std::uint8_t {
  Financial,
  Communication,
  AccountCreation,
  Credentials,
  DataModification,
  LegalTerms,
};

struct DevicePolicy {
  std::vector<std::string> sensitive_paths;  // "~/" stands for the home directory
  std::vector<std::string> blocked_apps;     // matched as lower-cased substrings of a name
  // A flag that is true lets its kinds run without a confirmation.
  bool allow_observe = true;     // screenshot, zoom
  bool allow_pointer = false;    // click, doubleClick, rightClick, move, scroll, drag, longPress
  bool allow_keyboard = false;   // type, key, back, home
  // Four more permission flags travel with the policy to the actuator; the action check
  // does not read them.
  std::array<bool, 4> carried_flags = {false, false, true, false};
  bool allow_apps = false;       // launchApp, openApp
  bool allow_focus = true;       // focusWindow
  bool allow_enumerate = true;   // listWindows, listDisplays, listApps

  bool operator==(const DevicePolicy&) const = default;
};

// Sensitive paths "~/.ssh", "~/.aws/credentials", "/etc/shadow"; no blocked applications;
// the flags at their defaults above.
DevicePolicy default_device_use_policy();

// True when the lower-cased name contains a lower-cased entry of the blocked list.
bool is_app_blocked(const DevicePolicy& policy, std::string_view app_name);

struct PolicyAllowed {
  bool operator==(const PolicyAllowed&) const = default;
};
struct PolicyDenied {
  std::string reason;
  bool operator==(const PolicyDenied&) const = default;
};
struct PolicyNeedsConfirmation {
  std::string prompt;    // "{kind} requires confirmation"
  std::string check_id;  // "chk-{kind}"
  RiskCategory category = RiskCategory::DataModification;
  bool operator==(const PolicyNeedsConfirmation&) const = default;
};
using PolicyVerdict = std::variant<PolicyAllowed, PolicyDenied, PolicyNeedsConfirmation>;

// wait and done always pass; a launchApp or openApp of a blocked application is denied
// ("app '{}' is blocked by policy"); any other kind whose flag is off needs a confirmation:
// AccountCreation for launchApp and openApp, Credentials for type, DataModification else.
PolicyVerdict check_device_action_policy(const DevicePolicy& policy, const DeviceAction& action);

}  // namespace corvane::device_use
