#include "device_use/device_platform.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "device_use/device_session.h"

namespace corvane::device_use {
namespace {

TEST(DevicePortableDriver, ReportsOneVirtualDisplayAndNoWindows) {
  const PortableCuaDriver driver;
  EXPECT_EQ(driver.capabilities(), (std::vector<CuaCapability>{7, 4, 5}));
  const auto topology = driver.list_displays();
  ASSERT_TRUE(topology);
  EXPECT_EQ(*topology, (DisplayTopology{"primary", {{"primary", {0, 0, 1920, 1080}, 1.0f, true}}, 1920, 1080, 1.0f}));
  const auto windows = driver.list_windows();
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->empty());
}

TEST(DevicePlatformProbe, SessionTypeAndAbilitiesFollowEnvironmentAndCodes) {
  struct Case {
    std::string label;
    std::optional<std::string> wayland, display;
    std::vector<CuaCapability> codes;
    size_t displays;
    DevicePlatform expected;
  };
  const auto platform = [](SessionType type, std::uint32_t count, bool windows, bool capture, bool access) {
    return DevicePlatform{"linux", type, count, windows, false, false, type != SessionType::Wayland, capture, access};
  };
  const std::vector<Case> cases = {
      {"portable under x11", std::nullopt, ":0", {7, 4, 5}, 1, platform(SessionType::X11, 1, true, false, false)},
      {"empty wayland variable", "", ":0", {5}, 1, platform(SessionType::Wayland, 1, true, false, false)},
      {"headless", std::nullopt, std::nullopt, {}, 0, platform(SessionType::Headless, 1, false, false, false)},
      {"capture and accessibility", std::nullopt, "", {0, 2, 2}, 2, platform(SessionType::X11, 2, false, true, true)},
      {"code 1 is accessibility too", "w-0", std::nullopt, {1}, 1, platform(SessionType::Wayland, 1, false, false, true)},
  };
  for (const auto& c : cases) {
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv display("DISPLAY", c.display);
    DisplayTopology topology;
    topology.displays.resize(c.displays);
    EXPECT_EQ(probe_device_platform(c.codes, topology), c.expected) << c.label;
    EXPECT_EQ(session_type_name(c.expected.session_type),
              c.wayland ? "wayland" : (c.display ? "x11" : "headless"));
  }
}

TEST(DeviceSession, EndsAsNotAvailableWithItsReason) {
  DenyingDeviceApprover approver;
  const auto outcome = run_device_session(DeviceTask{}, PortableCuaDriver(), approver);
  EXPECT_EQ(outcome.kind, DeviceTaskOutcome::Kind::NotAvailable);
  EXPECT_EQ(render_device_task_report(outcome), "Device use not available: " + outcome.reason);
  EXPECT_NE(outcome.reason.find("not built"), std::string::npos);
}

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
