#include "device_use/cua_driver.h"

namespace corvane::device_use {

std::vector<CuaCapability> PortableCuaDriver::capabilities() const { return {7, 4, 5}; }

Result<DisplayTopology> PortableCuaDriver::list_displays() const {
  const PixelRect screen{0, 0, 1920, 1080};
  return DisplayTopology{"primary", {DisplayInfo{"primary", screen, 1.0f, true}}, screen.width, screen.height, 1.0f};
}

Result<std::vector<WindowInfo>> PortableCuaDriver::list_windows() const { return std::vector<WindowInfo>{}; }

}  // namespace corvane::device_use
