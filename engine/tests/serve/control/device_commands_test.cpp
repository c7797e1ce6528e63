#include "serve/control/device_commands.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "device_use/portable_cua_driver.h"

namespace corvane::serve::control {
namespace {

// The portable driver with other capabilities, one window, and a display listing that fails
// when told to.
class FakeDriver final : public device_use::PortableCuaDriver {
 public:
  explicit FakeDriver(bool displays_fail) : displays_fail_(displays_fail) {}
  std::vector<device_use::CuaCapability> capabilities() const override { return {0, 2}; }
  Result<device_use::DisplayTopology> list_displays() const override {
    if (displays_fail_) return fail(EngineError::internal("no displays"));
    return device_use::PortableCuaDriver().list_displays();
  }
  Result<std::vector<device_use::WindowInfo>> list_windows() const override {
    return std::vector<device_use::WindowInfo>{{"w1", "Inbox — Mail", "Mail", std::nullopt, {-5, 10, 800, 600}, true, true}};
  }

 private:
  bool displays_fail_;
};

class DeviceCommandTest : public ::testing::Test {
 protected:
  ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv display_{"DISPLAY", ":0"};
};

TEST_F(DeviceCommandTest, OnlyExactSwitchValuesEnableDeviceUse) {
  const std::string disabled = R"json({"enabled":false,"reason":"device use is not enabled on this engine"})json";
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, false}, {"", false}, {"yes", false}, {"TRUE", false},
                                         {"1", true}, {"true", true}}) {
    ScopedEnv device("CORVANE_DEVICE_USE", c.value);
    const auto reply = run_device_command("caps");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, "");
    EXPECT_EQ(*reply.data == disabled, !c.enabled) << c.value.value_or("(unset)json");
  }
}

TEST_F(DeviceCommandTest, FirstWordPicksTheReportOrTheNote) {
  ScopedEnv device("CORVANE_DEVICE_USE", "1");
  const std::string report =
      R"json({"capabilities":{"accessibilityOk":false,"displayCount":1,"focusFreeInput":false,"os":"linux",)json"
      R"json("perWindowCapture":false,"screenRecordingOk":false,"sessionType":"x11","virtualDisplay":true,)json"
      R"json("windowsEnumerable":true},"displays":[{"bounds":{"height":1080,"width":1920,"x":0,"y":0},"id":"primary",)json"
      R"json("primary":true,"scaleFactor":1.0}],"enabled":true,"windows":[]})json";
  const std::string note =
      R"json({"enabled":true,"note":"start/stop/set-mode run inside a chat turn — ask the agent to use the device )json"
      R"json((e.g. \"open Chrome and …\")"})json";
  struct Case {
    std::string arg;
    std::string data;
  };
  for (const auto& c : std::vector<Case>{{"", report},
                                         {"Caps", report},
                                         {"targets", report},
                                         {"  list-targets and more", report},
                                         {"CAPABILITIES", report},
                                         {"start", note},
                                         {"set-mode window", note}}) {
    EXPECT_EQ(run_device_command(c.arg), (link::ControlOutcome{"", c.data, true})) << c.arg;
  }
}

TEST_F(DeviceCommandTest, ReportsWhatTheDriverSeesAndNullWhenDisplaysFail) {
  ScopedEnv device("CORVANE_DEVICE_USE", "true");
  const std::string window =
      R"json([{"appName":"Mail","bounds":{"height":600,"width":800,"x":-5,"y":10},"focused":true,"id":"w1","pid":null,)json"
      R"json("title":"Inbox — Mail","visible":true}])json";
  {
    device_use::ScopedCuaDriver failing(std::make_shared<FakeDriver>(true));
    EXPECT_EQ(*run_device_command("").data,
              R"json({"capabilities":null,"displays":[],"enabled":true,"windows":)json" + window + "}");
  }
  device_use::ScopedCuaDriver fake(std::make_shared<FakeDriver>(false));
  const auto seen = json::parse(*run_device_command("").data);
  EXPECT_EQ(seen->at("capabilities").at("screenRecordingOk"), true);
  EXPECT_EQ(seen->at("capabilities").at("accessibilityOk"), true);
  EXPECT_EQ(seen->at("capabilities").at("windowsEnumerable"), false);
  EXPECT_EQ(seen->at("windows").size(), 1u);
}

}  // namespace
}  // namespace corvane::serve::control
