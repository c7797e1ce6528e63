/*
 * Decides from plain values whether an action runs, is denied or must be confirmed. The action's
 * kind selects one permission flag, an application's name is held against the blocked list, and
 * the flag then settles between running and asking. Nothing is changed or remembered between
 * calls, so the same policy and action give the same verdict.
 */
#include "device_use/device_policy.h"

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/unicode_text.h"

namespace corvane::device_use {
namespace {

using A = DeviceAction;

// The flag that governs the action's kind; null for kinds that need no permission.
const bool* permission_of(const DevicePolicy& policy, const DeviceAction& action) {
  // Gives a pointer so that null ("needs no permission") differs from false ("ask first"); it
  // points into `policy` and is valid only as long as that is. Each kind needs a handler, so a new
  // one without it does not compile. The last two spell out their return type because std::visit
  // wants the same type from all handlers.
  return std::visit(
      Overloaded{
          [&](const A::Screenshot&) { return &policy.allow_observe; },
          [&](const A::Zoom&) { return &policy.allow_observe; },
          [&](const A::Click&) { return &policy.allow_pointer; },
          [&](const A::DoubleClick&) { return &policy.allow_pointer; },
          [&](const A::RightClick&) { return &policy.allow_pointer; },
          [&](const A::Move&) { return &policy.allow_pointer; },
          [&](const A::Scroll&) { return &policy.allow_pointer; },
          [&](const A::Drag&) { return &policy.allow_pointer; },
          [&](const A::LongPress&) { return &policy.allow_pointer; },
          [&](const A::Type&) { return &policy.allow_keyboard; },
          [&](const A::Key&) { return &policy.allow_keyboard; },
          [&](const A::Back&) { return &policy.allow_keyboard; },
          [&](const A::Home&) { return &policy.allow_keyboard; },
          [&](const A::LaunchApp&) { return &policy.allow_apps; },
          [&](const A::OpenApp&) { return &policy.allow_apps; },
          [&](const A::FocusWindow&) { return &policy.allow_focus; },
          [&](const A::ListWindows&) { return &policy.allow_enumerate; },
          [&](const A::ListDisplays&) { return &policy.allow_enumerate; },
          [&](const A::ListApps&) { return &policy.allow_enumerate; },
          [&](const A::Wait&) -> const bool* { return nullptr; },
          [&](const A::Done&) -> const bool* { return nullptr; },
      },
      action.step);
}

// Null marks an action that is not about an application; the check below uses that both to skip
// the blocked list and to choose the category.
const std::string* app_name_of(const DeviceAction& action) {
  if (const auto* launch = std::get_if<A::LaunchApp>(&action.step)) return &launch->name;
  if (const auto* open = std::get_if<A::OpenApp>(&action.step)) return &open->name;
  return nullptr;
}

}  // namespace

DevicePolicy default_device_use_policy() {
  DevicePolicy policy;
  policy.sensitive_paths = {"~/.ssh", "~/.aws/credentials", "/etc/shadow"};
  return policy;
}

bool is_app_blocked(const DevicePolicy& policy, std::string_view app_name) {
  // Both sides are lower-cased, so the entry "Bank" blocks "MyBank Pro". As a substring test it
  // also catches longer names that merely contain the entry, and an empty entry would match every
  // name.
  const std::string name = to_lower_unicode(app_name);
  for (const auto& entry : policy.blocked_apps) {
    if (name.find(to_lower_unicode(entry)) != std::string::npos) return true;
  }
  return false;
}

PolicyVerdict check_device_action_policy(const DevicePolicy& policy, const DeviceAction& action) {
  const bool* permission = permission_of(policy, action);
  if (!permission) return PolicyAllowed{};
  const std::string* app = app_name_of(action);
  // Must come before the flag is read: a blocked application stays denied even when allow_apps is
  // true, and no confirmation can release it.
  if (app && is_app_blocked(policy, *app)) return PolicyDenied{fmt::format("app '{}' is blocked by policy", *app)};
  if (*permission) return PolicyAllowed{};
  const std::string_view kind = device_action_kind(action);
  // Reached with the flag off. With default flags a type action gives "chk-type" under
  // Credentials, and a click gives "chk-click" under DataModification.
  const RiskCategory category = app                                       ? RiskCategory::AccountCreation
                                : std::holds_alternative<A::Type>(action.step) ? RiskCategory::Credentials
                                                                          : RiskCategory::DataModification;
  return PolicyNeedsConfirmation{fmt::format("{} requires confirmation", kind), fmt::format("chk-{}", kind), category};
}

}  // namespace corvane::device_use
