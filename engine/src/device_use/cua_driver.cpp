#include "device_use/cua_driver.h"

#include "device_use/portable_cua_driver.h"
#include "core/process_slot.h"

namespace corvane::device_use {
namespace {

ProcessSlot<const CuaDriver>& installed_driver() {
  static ProcessSlot<const CuaDriver> slot;
  return slot;
}

}  // namespace

Result<void> CuaDriver::scroll(std::int32_t, std::int32_t, std::int32_t, std::int32_t) const {
  return fail(EngineError::validation("scroll not available in this driver"));
}

Result<void> CuaDriver::drag(std::span<const PixelPoint>) const {
  return fail(EngineError::validation("drag not available in this driver"));
}

std::shared_ptr<const CuaDriver> make_cua_driver() {
  if (auto installed = installed_driver().get()) return installed;
  return std::make_shared<PortableCuaDriver>();
}

ScopedCuaDriver::ScopedCuaDriver(std::shared_ptr<const CuaDriver> driver)
    : previous_(installed_driver().install(std::move(driver))) {}

ScopedCuaDriver::~ScopedCuaDriver() { installed_driver().install(std::move(previous_)); }

}  // namespace corvane::device_use
