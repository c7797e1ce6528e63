#pragma once
// One device action the vision model asks for, and the names of the kinds of device and of
// display use a device task runs in. Plain values.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::device_use {

enum class MouseButton : std::uint8_t { Left, Right, Middle };

// Normalised screen coordinates: 0..1000 on both axes, origin top-left.
struct NormPoint {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const NormPoint&) const = default;
};
struct NormRect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const NormRect&) const = default;
};

// The twenty-one actions, in the order of their kind numbers.
struct DeviceAction {
  struct Screenshot {};
  struct Click {
    NormPoint at;
    MouseButton button = MouseButton::Left;
    std::vector<std::string> mods;
  };
  struct DoubleClick {
    NormPoint at;
    MouseButton button = MouseButton::Left;
  };
  struct RightClick {
    NormPoint at;
  };
  struct Move {
    NormPoint at;
  };
  struct Scroll {
    NormPoint at;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
  };
  struct Drag {
    std::vector<NormPoint> path;
  };
  struct Type {
    std::string text;
  };
  struct Key {
    std::vector<std::string> keys;  // one chord: modifiers first, the key last
  };
  struct Wait {
    std::uint32_t ms = 0;
  };
  struct Zoom {
    NormRect region;
  };
  struct LaunchApp {
    std::string name;
  };
  struct FocusWindow {
    std::string window_id;
  };
  struct ListWindows {};
  struct ListDisplays {};
  struct OpenApp {
    std::string name;
  };
  struct ListApps {};
  struct LongPress {
    NormPoint at;
  };
  struct Back {};
  struct Home {};
  struct Done {
    std::string summary;
  };

  std::variant<Screenshot, Click, DoubleClick, RightClick, Move, Scroll, Drag, Type, Key, Wait, Zoom, LaunchApp,
               FocusWindow, ListWindows, ListDisplays, OpenApp, ListApps, LongPress, Back, Home, Done>
      step;
};

// The action's kind name ("doubleClick"): its text in every device-use message.
std::string_view device_action_kind(const DeviceAction& action);
// The twenty-one kind names, in the order of their kind numbers.
std::span<const std::string_view> device_action_kind_names();

enum class DeviceEnvironment : std::uint8_t { Desktop, Mobile, Browser };
// "desktop", "mobile", "browser".
std::string_view device_environment_name(DeviceEnvironment environment);
std::span<const std::string_view> device_environment_names();
// The environment of that exact name; desktop for any other.
DeviceEnvironment device_environment_from_name(std::string_view name);

// How a task may use the screen.
enum class DeviceMode : std::uint8_t { Active, Background, SecondaryScreen, Window };
// The mode of that exact name ("active", "background", "secondaryScreen", "window"); active
// for any other.
DeviceMode device_mode_from_name(std::string_view name);
std::string_view device_mode_name(DeviceMode mode);

}  // namespace corvane::device_use
