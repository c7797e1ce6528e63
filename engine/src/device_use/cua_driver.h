#pragma once
// Device use: letting the agent drive a screen, through a computer-use driver under a device
// policy. The area includes tiers 1 to 8.
//
// `CuaDriver` is how device use reaches a computer: what the host can do, its displays and its
// windows. This build's one driver, `PortableCuaDriver`, needs no display server: it reports
// one virtual primary display of 1920 × 1080 and no windows. Drivers are shared between tasks
// and must be safe to call from any thread; calls may block.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace corvane::device_use {

// A code naming something the driver's host can do: 0 the screen may be captured, 1 or 2
// accessibility access is granted, 5 windows can be enumerated. Other codes are the driver's own.
using CuaCapability = std::uint8_t;

// Screen pixels, origin top-left.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const PixelRect&) const = default;
};

struct DisplayInfo {
  std::string id;
  PixelRect bounds;
  float scale_factor = 1.0f;
  bool primary = false;

  bool operator==(const DisplayInfo&) const = default;
};

struct DisplayTopology {
  std::string primary;  // id of the display the driver treats as primary
  std::vector<DisplayInfo> displays;
  std::int32_t width = 0;
  std::int32_t height = 0;
  float scale_factor = 1.0f;

  bool operator==(const DisplayTopology&) const = default;
};

struct WindowInfo {
  std::string id;
  std::string title;
  std::string app_name;
  std::optional<std::uint32_t> pid;
  PixelRect bounds;
  bool focused = false;
  bool visible = false;

  bool operator==(const WindowInfo&) const = default;
};

class CuaDriver {
 public:
  virtual ~CuaDriver() = default;
  virtual std::vector<CuaCapability> capabilities() const = 0;
  virtual Result<DisplayTopology> list_displays() const = 0;
  virtual Result<std::vector<WindowInfo>> list_windows() const = 0;
};

// Stateless; every instance answers the same without looking at the host.
class PortableCuaDriver final : public CuaDriver {
 public:
  // [7, 4, 5]: windows can be enumerated (there are none); no capture, no accessibility.
  std::vector<CuaCapability> capabilities() const override;
  // One display "primary" at 0,0 of 1920 × 1080, scale 1.0.
  Result<DisplayTopology> list_displays() const override;
  // The empty list.
  Result<std::vector<WindowInfo>> list_windows() const override;
};

}  // namespace corvane::device_use
