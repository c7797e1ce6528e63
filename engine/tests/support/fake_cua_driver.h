#pragma once
// `FakeCuaDriver`: a computer-use driver for tests of device tasks, with no display server.
// It answers capability codes and displays as the test sets them, returns scripted PNG frames,
// fails the calls a test scripts to fail, and records every call in order as a line such as
// "click 960 540 left", "type_text hello" or "screenshot 0 0 1920 1080" ("screenshot full"
// without a region).
//
// Configure it before handing it out; after that every member is safe from any thread.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_use/cua_driver.h"

namespace corvane::testing {

// Bytes that begin like a PNG and end with `tag`, so frames differ by tag.
std::string fake_png(std::string_view tag);

class FakeCuaDriver final : public device_use::CuaDriver {
 public:
  // Codes [0, 5] (capture and window listing) and one primary 1920 × 1080 display "primary".
  FakeCuaDriver();

  // ---- configuration, set before use ----
  std::vector<device_use::CuaCapability> codes;
  device_use::DisplayTopology topology;
  std::vector<device_use::WindowInfo> windows;
  // Screenshot n (counted from 0) returns frames[n], the last frame once they run out; with no
  // frames every screenshot is new (fake_png("frame-{n}")).
  std::vector<std::string> frames;
  std::optional<std::uint32_t> launched_pid = 4242;

  // Makes call `nth` (counted from 0) of `operation` ("screenshot", "click", "list_displays",
  // ...) fail with `error`, or every call of it when `nth` is none.
  void fail_on(std::string operation, EngineError error, std::optional<std::size_t> nth = std::nullopt);

  // Every call so far, in order.
  std::vector<std::string> calls() const;
  // Only the calls whose line starts with `operation` followed by a space or the end.
  std::vector<std::string> calls_of(std::string_view operation) const;

  std::vector<device_use::CuaCapability> capabilities() const override;
  Result<device_use::DisplayTopology> list_displays() const override;
  Result<std::string> screenshot(std::optional<device_use::PixelRect> region) const override;
  Result<std::vector<device_use::WindowInfo>> list_windows() const override;
  Result<void> focus_window(const std::string& window_id) const override;
  Result<std::optional<std::uint32_t>> launch(const std::string& name) const override;
  Result<void> click(std::int32_t x, std::int32_t y, device_use::MouseButton button) const override;
  Result<void> double_click(std::int32_t x, std::int32_t y, device_use::MouseButton button) const override;
  Result<void> move_mouse(std::int32_t x, std::int32_t y) const override;
  Result<void> scroll(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy) const override;
  Result<void> drag(std::span<const device_use::PixelPoint> path) const override;
  Result<void> type_text(const std::string& text) const override;
  Result<void> press_chord(const device_use::KeyChord& chord) const override;
  Result<std::string> clipboard_read() const override;
  Result<void> clipboard_write(const std::string& text) const override;
  Result<std::string> fs_read(const std::string& path) const override;
  Result<std::uint64_t> fs_write(const std::string& path, std::string_view content) const override;
  Result<std::vector<std::string>> list_dir(const std::string& path) const override;
  Result<std::vector<device_use::ProcessInfo>> list_processes() const override;

 private:
  // Records the call and answers the scripted failure of this call, if any.
  std::optional<EngineError> record(std::string_view operation, std::string line) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::optional<std::size_t>, EngineError>> failures_;  // guarded by mutex_
  mutable std::map<std::string, std::size_t, std::less<>> counts_;                     // guarded by mutex_
  mutable std::vector<std::string> calls_;                                             // guarded by mutex_
};

}  // namespace corvane::testing
