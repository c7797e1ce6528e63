/*
 * Condenses the driver's capability codes, the display list and two environment variables into one
 * plain record, then judges from that record alone whether a device mode can be served. Callers
 * probe first and pass the result on, so the mode check does no lookups of its own and can be run
 * on a hand-made record.
 */
#include "device_use/device_platform.h"

#include <algorithm>
#include <array>

#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::device_use {
namespace {

// Set to any value, empty included; a value that is not UTF-8 counts as unset.
bool variable_set(std::string_view name) {
  auto value = env_get(name);
  return value && is_valid_utf8(*value);
}

bool has(std::span<const CuaCapability> capabilities, CuaCapability code) {
  return std::find(capabilities.begin(), capabilities.end(), code) != capabilities.end();
}

}  // namespace

std::string_view session_type_name(SessionType type) {
  // Indexed by the enumerator's value, so the names must keep the order of SessionType; a new
  // enumerator without a name here would read past the end.
  static constexpr std::array<std::string_view, 6> kNames = {"x11", "wayland", "quartz", "win32", "android", "headless"};
  return kNames[static_cast<size_t>(type)];
}

DevicePlatform probe_device_platform(std::span<const CuaCapability> capabilities, const DisplayTopology& displays) {
  // Fields not assigned below keep their defaults: per_window_capture and focus_free_input stay
  // false.
  DevicePlatform platform;
  platform.os = "linux";
  platform.session_type = variable_set("WAYLAND_DISPLAY") ? SessionType::Wayland
                          : variable_set("DISPLAY")       ? SessionType::X11
                                                          : SessionType::Headless;
  platform.display_count = displays.displays.empty() ? 1 : static_cast<std::uint32_t>(displays.displays.size());
  platform.windows_enumerable = has(capabilities, 5);
  platform.screen_recording_ok = has(capabilities, 0);
  platform.accessibility_ok = has(capabilities, 1) || has(capabilities, 2);
  // True for X11 and headless, so a headless host found by this probe passes the first check of
  // display_mode_unsupported_reason, and background mode is ruled out there just on Wayland.
  platform.virtual_display = platform.session_type != SessionType::Wayland;
  return platform;
}

std::optional<std::string> display_mode_unsupported_reason(const DevicePlatform& platform, DeviceMode mode) {
  if (platform.session_type == SessionType::Headless && !platform.virtual_display) {
    return "no_display: this device has no attached display and no virtual-display support";
  }
  switch (mode) {
    case DeviceMode::Background:
      if (!platform.virtual_display && !platform.focus_free_input) {
        return "background mode needs focus-free input or a virtual display on this OS";
      }
      return std::nullopt;
    case DeviceMode::SecondaryScreen:
      if (platform.display_count <= 1) return "secondary-screen mode needs a second display";
      return std::nullopt;
    case DeviceMode::Active:
    case DeviceMode::Window:
      // Checked before window enumeration, so a window task that lacks both is told about the
      // capture permission.
      if (!platform.screen_recording_ok) return "screen capture permission is not granted";
      if (mode == DeviceMode::Window && !platform.windows_enumerable) {
        return "window targeting is not available on this session type";
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvane::device_use
