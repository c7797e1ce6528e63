#pragma once
// Device use: letting the agent drive a screen, through a computer-use driver under a device
// policy. The area includes tiers 1 to 8.
//
// `CuaDriver` is how device use reaches a computer: what the host can do, its displays and
// windows, the screen, the pointer and keyboard, the clipboard, files and the process table.
// Everything above it speaks only these nineteen operations, so a driver for a real display
// server can be added without touching them. Drivers are held through shared handles
// (`make_cua_driver`), must be safe to call from any thread, and their calls may block.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "device_use/device_action.h"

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

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const PixelPoint&) const = default;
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

// One key chord: `modifiers` held down in order while `key` is pressed.
struct KeyChord {
  std::vector<std::string> modifiers;
  std::string key;

  bool operator==(const KeyChord&) const = default;
};

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;                   // short command name
  std::optional<std::string> cmdline;  // the full command line, when the process has one
  std::optional<std::chrono::sys_seconds> started;  // when its process-table entry appeared

  bool operator==(const ProcessInfo&) const = default;
};

// Errors follow the shared kinds: Io for files, processes and launches the system refused,
// Internal for what a driver cannot do at all, Validation for `scroll` and `drag` left at
// their defaults.
class CuaDriver {
 public:
  virtual ~CuaDriver() = default;

  virtual std::vector<CuaCapability> capabilities() const = 0;
  virtual Result<DisplayTopology> list_displays() const = 0;
  // PNG bytes of `region`, or of the whole screen without one.
  virtual Result<std::string> screenshot(std::optional<PixelRect> region) const = 0;
  virtual Result<std::vector<WindowInfo>> list_windows() const = 0;
  virtual Result<void> focus_window(const std::string& window_id) const = 0;
  // Starts the program `name`; its process id when the driver knows it.
  virtual Result<std::optional<std::uint32_t>> launch(const std::string& name) const = 0;
  virtual Result<void> click(std::int32_t x, std::int32_t y, MouseButton button) const = 0;
  virtual Result<void> double_click(std::int32_t x, std::int32_t y, MouseButton button) const = 0;
  virtual Result<void> move_mouse(std::int32_t x, std::int32_t y) const = 0;
  // Default: Validation "scroll not available in this driver".
  virtual Result<void> scroll(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy) const;
  // Default: Validation "drag not available in this driver".
  virtual Result<void> drag(std::span<const PixelPoint> path) const;
  virtual Result<void> type_text(const std::string& text) const = 0;
  virtual Result<void> press_chord(const KeyChord& chord) const = 0;
  virtual Result<std::string> clipboard_read() const = 0;
  virtual Result<void> clipboard_write(const std::string& text) const = 0;
  virtual Result<std::string> fs_read(const std::string& path) const = 0;
  // The number of bytes written.
  virtual Result<std::uint64_t> fs_write(const std::string& path, std::string_view content) const = 0;
  // The entries' full paths, in ascending byte order.
  virtual Result<std::vector<std::string>> list_dir(const std::string& path) const = 0;
  // Ordered by process id.
  virtual Result<std::vector<ProcessInfo>> list_processes() const = 0;
};

// The driver for a new device task or status answer: this build's portable driver, or the one
// a test installed with `ScopedCuaDriver`.
std::shared_ptr<const CuaDriver> make_cua_driver();

// Test seam: until destroyed, `make_cua_driver` hands out `driver`. Process-wide.
class ScopedCuaDriver {
 public:
  explicit ScopedCuaDriver(std::shared_ptr<const CuaDriver> driver);
  ~ScopedCuaDriver();
  ScopedCuaDriver(const ScopedCuaDriver&) = delete;
  ScopedCuaDriver& operator=(const ScopedCuaDriver&) = delete;

 private:
  std::shared_ptr<const CuaDriver> previous_;
};

}  // namespace corvane::device_use
