/*
 * Checks which driver make_cua_driver hands out: the portable one by default, or one installed
 * through ScopedCuaDriver for as long as that object lives. The installed driver is state shared
 * by all callers of the factory, so the tests rely on the scope to take it away again.
 */
#include "device_use/cua_driver.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "device_use/portable_cua_driver.h"

namespace corvane::device_use {
namespace {

TEST(CuaDriverFactory, GivesThePortableDriverWhateverTheDisplayVariables) {
  // Each variable is tried unset, empty and set, nine combinations in all.
  for (const std::optional<std::string>& wayland : {std::optional<std::string>(), std::optional<std::string>(""),
                                                    std::optional<std::string>("wayland-0")}) {
    for (const std::optional<std::string>& display : {std::optional<std::string>(), std::optional<std::string>(""),
                                                      std::optional<std::string>(":0")}) {
      ScopedEnv wayland_variable("WAYLAND_DISPLAY", wayland);
      ScopedEnv display_variable("DISPLAY", display);
      const auto driver = make_cua_driver();
      EXPECT_NE(dynamic_cast<const PortableCuaDriver*>(driver.get()), nullptr)
          << wayland.value_or("(unset)") << " / " << display.value_or("(unset)");
    }
  }
}

TEST(CuaDriverFactory, AnInstalledDriverServesUntilItsScopeEnds) {
  class Fake final : public PortableCuaDriver {
   public:
    // The value differs from the portable driver's own list, so the answer tells which driver
    // served.
    std::vector<CuaCapability> capabilities() const override { return {0}; }
  };
  const auto fake = std::make_shared<Fake>();
  {
    ScopedCuaDriver installed(fake);
    EXPECT_EQ(make_cua_driver(), fake);
    EXPECT_EQ(make_cua_driver()->capabilities(), std::vector<CuaCapability>{0});
  }
  EXPECT_EQ(make_cua_driver()->capabilities(), (std::vector<CuaCapability>{7, 4, 5}));
}

}  // namespace
}  // namespace corvane::device_use
