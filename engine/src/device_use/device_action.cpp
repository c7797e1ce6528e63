/*
 * Turns device actions, environments and display modes into their text names, and names back into
 * enum values, by indexing fixed tables. An action's variant index, or an enum's numeric value, is
 * its position in the table, so both directions depend on one shared order.
 */
#include "device_use/device_action.h"

#include <array>

namespace corvane::device_use {
namespace {

// The order must match the alternatives of `DeviceAction::step`: a `Scroll` has index 5 and so
// reads "scroll". Reordering one side alone would still compile and misname actions.
constexpr std::array<std::string_view, 21> kKindNames = {
    "screenshot", "click",       "doubleClick", "rightClick",   "move",    "scroll",   "drag",
    "type",       "key",         "wait",        "zoom",         "launchApp", "focusWindow", "listWindows",
    "listDisplays", "openApp",   "listApps",    "longPress",    "back",    "home",     "done"};
constexpr std::array<std::string_view, 3> kEnvironmentNames = {"desktop", "mobile", "browser"};
constexpr std::array<std::string_view, 4> kModeNames = {"active", "background", "secondaryScreen", "window"};

template <typename Enum, size_t N>
Enum from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  // A name that matches nothing, an empty or differently cased one included, becomes enumerator 0:
  // Desktop or Active.
  return static_cast<Enum>(0);
}

}  // namespace

std::string_view device_action_kind(const DeviceAction& action) { return kKindNames[action.step.index()]; }

std::span<const std::string_view> device_action_kind_names() { return kKindNames; }

std::span<const std::string_view> device_environment_names() { return kEnvironmentNames; }

std::string_view device_environment_name(DeviceEnvironment environment) {
  return kEnvironmentNames[static_cast<size_t>(environment)];
}

DeviceEnvironment device_environment_from_name(std::string_view name) {
  return from_name<DeviceEnvironment>(kEnvironmentNames, name);
}

DeviceMode device_mode_from_name(std::string_view name) { return from_name<DeviceMode>(kModeNames, name); }

std::string_view device_mode_name(DeviceMode mode) { return kModeNames[static_cast<size_t>(mode)]; }

}  // namespace corvane::device_use
