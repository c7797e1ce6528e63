/*
 * Checks how the session's environment variables, the driver's capability codes and its display
 * count become a platform record, and how that record and a mode yield either no objection or a
 * reason text. The first test fixes the probe, the next runs the portable driver through both
 * steps, and the third feeds hand-built records to the second step alone. The variables belong to
 * the whole process, so each row sets both of them before probing. The last test covers how mode
 * and environment names are read.
 */
#include "device_use/device_platform.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "device_use/portable_cua_driver.h"

namespace corvane::device_use {
namespace {

// A set WAYLAND_DISPLAY wins over DISPLAY, and being set is enough: an empty value still selects
// the session type. In these rows code 0 gives capture, 1 or 2 accessibility and 5 window
// targeting, while 4 and 7 change nothing in the record. Repeated codes do no harm, and zero
// displays are reported as one.
TEST(DevicePlatformProbe, SessionTypeAndAbilitiesFollowEnvironmentAndCodes) {
  struct Case {
    std::string label;
    std::optional<std::string> wayland, display;
    std::vector<CuaCapability> codes;
    size_t displays;
    DevicePlatform expected;
  };
  // The virtual-display field isn't a parameter because it follows from the session: true for X11
  // and headless, false for Wayland. The fixed "linux" means the rows hold only where the probe
  // reports that system.
  const auto platform = [](SessionType type, std::uint32_t count, bool windows, bool capture, bool access) {
    return DevicePlatform{"linux", type, count, windows, false, false, type != SessionType::Wayland, capture, access};
  };
  const std::vector<Case> cases = {
      {"portable under x11", std::nullopt, ":0", {7, 4, 5}, 1, platform(SessionType::X11, 1, true, false, false)},
      {"empty wayland variable", "", ":0", {5}, 1, platform(SessionType::Wayland, 1, true, false, false)},
      {"headless", std::nullopt, std::nullopt, {}, 0, platform(SessionType::Headless, 1, false, false, false)},
      {"capture and accessibility", std::nullopt, "", {0, 2, 2}, 2, platform(SessionType::X11, 2, false, true, true)},
      {"code 1 is accessibility too", "w-0", std::nullopt, {1}, 1, platform(SessionType::Wayland, 1, false, false, true)},
      {"codes 0 and 5", std::nullopt, ":1", {0, 5}, 1, platform(SessionType::X11, 1, true, true, false)},
      {"code 0 alone", std::nullopt, ":1", {0}, 1, platform(SessionType::X11, 1, false, true, false)},
      {"code 2 alone", std::nullopt, std::nullopt, {2}, 1, platform(SessionType::Headless, 1, false, false, true)},
  };
  for (const auto& c : cases) {
    // A row with nullopt needs the variable absent, not empty, since an empty one would still
    // count as set.
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv display("DISPLAY", c.display);
    DisplayTopology topology;
    // Only the number of displays feeds the record, so default-made entries are enough.
    topology.displays.resize(c.displays);
    EXPECT_EQ(probe_device_platform(c.codes, topology), c.expected) << c.label;
    EXPECT_EQ(session_type_name(c.expected.session_type),
              c.wayland ? "wayland" : (c.display ? "x11" : "headless"));
  }
  // A value that is not UTF-8 counts as unset.
  ScopedEnv wayland("WAYLAND_DISPLAY", "\xff");
  ScopedEnv display("DISPLAY", ":0");
  EXPECT_EQ(probe_device_platform({}, {}).session_type, SessionType::X11);
}

// The portable driver's codes and display under each session type, for every mode.
TEST(DevicePlatformProbe, PortableDriverServesOnlyTheBackgroundModeOutsideWayland) {
  const std::string capture = "screen capture permission is not granted";
  const std::string second = "secondary-screen mode needs a second display";
  const std::string background = "background mode needs focus-free input or a virtual display on this OS";
  struct Case {
    std::string label;
    std::optional<std::string> wayland, display;
    std::optional<std::string> active, background, secondary, window;
  };
  // The driver lacks capture, which blocks active and window mode everywhere, and its one display
  // blocks the secondary screen. Background passes under X11 and headless through the virtual
  // display. Wayland has none, and a DISPLAY value beside it doesn't help.
  const std::vector<Case> cases = {
      {"x11", std::nullopt, ":0", capture, std::nullopt, second, capture},
      {"wayland", "wayland-0", ":0", capture, background, second, capture},
      {"empty wayland variable", "", std::nullopt, capture, background, second, capture},
      {"headless", std::nullopt, std::nullopt, capture, std::nullopt, second, capture},
  };
  const PortableCuaDriver driver;
  for (const auto& c : cases) {
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv display("DISPLAY", c.display);
    const DevicePlatform platform = probe_device_platform(driver.capabilities(), *driver.list_displays());
    EXPECT_EQ(display_mode_unsupported_reason(platform, DeviceMode::Active), c.active) << c.label;
    EXPECT_EQ(display_mode_unsupported_reason(platform, DeviceMode::Background), c.background) << c.label;
    EXPECT_EQ(display_mode_unsupported_reason(platform, DeviceMode::SecondaryScreen), c.secondary) << c.label;
    EXPECT_EQ(display_mode_unsupported_reason(platform, DeviceMode::Window), c.window) << c.label;
  }
}

// The check for a headless session without a virtual display comes before any mode's own rule, so
// even two displays don't save secondary-screen mode. After that each mode has its own needs:
// active wants capture, window wants capture and window targeting, secondary-screen wants a second
// display, and background wants focus-free input or a virtual display.
TEST(DevicePlatformProbe, ReasonsComeInTheirOrder) {
  // Here the virtual display is a free parameter, which allows a headless record without one. The
  // probe's headless rows above all have it set.
  const auto platform = [](SessionType type, std::uint32_t displays, bool windows, bool capture, bool virtual_display) {
    return DevicePlatform{"linux", type, displays, windows, false, false, virtual_display, capture, false};
  };
  struct Case {
    std::string label;
    DevicePlatform platform;
    DeviceMode mode;
    std::optional<std::string> reason;
  };
  const std::string no_display = "no_display: this device has no attached display and no virtual-display support";
  const std::vector<Case> cases = {
      {"headless without a virtual display, any mode", platform(SessionType::Headless, 2, true, true, false),
       DeviceMode::SecondaryScreen, no_display},
      {"headless without a virtual display, background", platform(SessionType::Headless, 1, true, true, false),
       DeviceMode::Background, no_display},
      {"codes [0, 5], window", platform(SessionType::X11, 1, true, true, true), DeviceMode::Window, std::nullopt},
      {"code [0], window", platform(SessionType::X11, 1, false, true, true), DeviceMode::Window,
       "window targeting is not available on this session type"},
      {"code [0], active needs no windows", platform(SessionType::X11, 1, false, true, true), DeviceMode::Active,
       std::nullopt},
      {"two displays, no capture check", platform(SessionType::X11, 2, false, false, true), DeviceMode::SecondaryScreen,
       std::nullopt},
      {"background ignores capture", platform(SessionType::Wayland, 1, false, true, false), DeviceMode::Background,
       "background mode needs focus-free input or a virtual display on this OS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_mode_unsupported_reason(c.platform, c.mode), c.reason) << c.label;
  }
  // Either condition is enough for background mode: this record has no virtual display, no capture
  // and no window targeting, and focus-free input alone lifts the objection.
  DevicePlatform focus_free = platform(SessionType::Wayland, 1, false, false, false);
  focus_free.focus_free_input = true;
  EXPECT_EQ(display_mode_unsupported_reason(focus_free, DeviceMode::Background), std::nullopt);
}

// Names must match exactly, case included, so "Background" falls back to Active. Every row goes
// through both functions: a mode name is unknown as an environment and gives Desktop, and an
// environment name is unknown as a mode and gives Active. The empty string takes both fallbacks,
// and no name raises an error.
TEST(DeviceNames, UnknownModeAndEnvironmentNamesFallBack) {
  struct Case {
    std::string name;
    DeviceMode mode;
    DeviceEnvironment environment;
  };
  for (const auto& c : std::vector<Case>{{"background", DeviceMode::Background, DeviceEnvironment::Desktop},
                                         {"Background", DeviceMode::Active, DeviceEnvironment::Desktop},
                                         {"secondaryScreen", DeviceMode::SecondaryScreen, DeviceEnvironment::Desktop},
                                         {"window", DeviceMode::Window, DeviceEnvironment::Desktop},
                                         {"mobile", DeviceMode::Active, DeviceEnvironment::Mobile},
                                         {"browser", DeviceMode::Active, DeviceEnvironment::Browser},
                                         {"", DeviceMode::Active, DeviceEnvironment::Desktop}}) {
    EXPECT_EQ(device_mode_from_name(c.name), c.mode) << c.name;
    EXPECT_EQ(device_environment_from_name(c.name), c.environment) << c.name;
  }
  EXPECT_EQ(device_environment_name(DeviceEnvironment::Browser), "browser");
}

}  // namespace
}  // namespace corvane::device_use
