#pragma once
// What device use knows of its host: the display session type, how many displays, and what
// the driver may do there, condensed from the driver's capability codes, its displays and the
// environment (WAYLAND_DISPLAY, DISPLAY). Pure apart from reading those two variables.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device_use/cua_driver.h"
#include "device_use/device_action.h"

namespace corvane::device_use {

enum class SessionType : std::uint8_t { X11, Wayland, Quartz, Win32, Android, Headless };
// "x11", "wayland", "quartz", "win32", "android", "headless".
std::string_view session_type_name(SessionType type);

struct DevicePlatform {
  std::string os;
  SessionType session_type = SessionType::Headless;
  std::uint32_t display_count = 1;
  bool windows_enumerable = false;
  bool per_window_capture = false;
  bool focus_free_input = false;
  bool virtual_display = false;
  bool screen_recording_ok = false;
  bool accessibility_ok = false;

  bool operator==(const DevicePlatform&) const = default;
};

// Wayland when WAYLAND_DISPLAY is set (even empty), else x11 when DISPLAY is, else headless;
// an empty display list counts as one display.
DevicePlatform probe_device_platform(std::span<const CuaCapability> capabilities, const DisplayTopology& displays);

// Why `platform` cannot serve `mode`, or none when it can. The first that applies: headless
// without a virtual display (every mode); background without focus-free input or a virtual
// display; secondaryScreen with one display; active and window without screen capture; window
// without window enumeration.
std::optional<std::string> display_mode_unsupported_reason(const DevicePlatform& platform, DeviceMode mode);

}  // namespace corvane::device_use
