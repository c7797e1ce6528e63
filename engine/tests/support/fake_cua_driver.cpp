/*
 * Plays a computer-use driver by turning each operation into a line of text and passing it to
 * `record`, which logs it, counts it and looks up a scripted failure. Operations return that
 * failure if there is one, otherwise the configured or a fixed answer. The log, counters and
 * failures share one mutex; the public configuration fields are read without it, so they must not
 * change once the driver is in use.
 */
#include "support/fake_cua_driver.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::testing {
namespace {

using namespace device_use;

std::string_view button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return "left";
    case MouseButton::Right: return "right";
    case MouseButton::Middle: return "middle";
  }
  return "?";
}

// Turns the answer of `record` into a result for operations that return no value.
Result<void> outcome(std::optional<EngineError> failure) {
  if (failure) return fail(std::move(*failure));
  return {};
}

}  // namespace

// The eight bytes are the PNG signature. No chunks follow, so this passes a signature check but
// does not decode as an image.
std::string fake_png(std::string_view tag) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(tag); }

FakeCuaDriver::FakeCuaDriver() : codes{0, 5} {
  topology.primary = "primary";
  topology.displays = {DisplayInfo{"primary", PixelRect{0, 0, 1920, 1080}, 1.0f, true}};
  topology.width = 1920;
  topology.height = 1080;
}

void FakeCuaDriver::fail_on(std::string operation, EngineError error, std::optional<std::size_t> nth) {
  std::lock_guard lock(mutex_);
  // Scripting the same operation and index again replaces the earlier error. The empty index is a
  // key of its own, so a general failure and failures of single calls can stand side by side.
  failures_[std::move(operation)].insert_or_assign(nth, std::move(error));
}

std::vector<std::string> FakeCuaDriver::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeCuaDriver::calls_of(std::string_view operation) const {
  std::vector<std::string> out;
  // `calls` returns a copy, so moving lines out of it leaves the log intact.
  for (auto& line : calls()) {
    // The next character must end the name: "screen" does not match "screenshot full", while
    // "list_displays" matches the line that is exactly that.
    if (line.starts_with(operation) && (line.size() == operation.size() || line[operation.size()] == ' ')) {
      out.push_back(std::move(line));
    }
  }
  return out;
}

std::optional<EngineError> FakeCuaDriver::record(std::string_view operation, std::string line) const {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
  // The index is the count before this call, and failed calls count as well. After
  // `fail_on("click", error, 1)` the first click succeeds, the second fails and the third
  // succeeds.
  const std::size_t nth = counts_[std::string(operation)]++;
  auto scripted = failures_.find(std::string(operation));
  if (scripted == failures_.end()) return std::nullopt;
  // A failure scripted for this exact call goes before the one for every call.
  if (auto exact = scripted->second.find(nth); exact != scripted->second.end()) return exact->second;
  if (auto every = scripted->second.find(std::nullopt); every != scripted->second.end()) return every->second;
  return std::nullopt;
}

std::vector<CuaCapability> FakeCuaDriver::capabilities() const {
  // This operation has no way to report an error, so a failure scripted for it is counted but has
  // no effect.
  record("capabilities", "capabilities");
  return codes;
}

Result<DisplayTopology> FakeCuaDriver::list_displays() const {
  if (auto failure = record("list_displays", "list_displays")) return fail(std::move(*failure));
  return topology;
}

Result<std::string> FakeCuaDriver::screenshot(std::optional<PixelRect> region) const {
  std::size_t nth = 0;
  {
    // Reads the index that `record` is about to use up. The inner block releases the lock first,
    // because `record` takes the same non-recursive mutex and would otherwise deadlock.
    std::lock_guard lock(mutex_);
    nth = counts_["screenshot"];
  }
  const std::string line = region ? fmt::format("screenshot {} {} {} {}", region->x, region->y, region->width,
                                                region->height)
                                  : std::string("screenshot full");
  if (auto failure = record("screenshot", line)) return fail(std::move(*failure));
  if (frames.empty()) return fake_png(fmt::format("frame-{}", nth));
  // With two frames, calls 0, 1, 2 and 3 return frames 0, 1, 1 and 1. A scripted failure uses up
  // its index: if call 0 fails, the next screenshot returns frame 1.
  return frames[std::min(nth, frames.size() - 1)];
}

Result<std::vector<WindowInfo>> FakeCuaDriver::list_windows() const {
  if (auto failure = record("list_windows", "list_windows")) return fail(std::move(*failure));
  return windows;
}

Result<void> FakeCuaDriver::focus_window(const std::string& window_id) const {
  return outcome(record("focus_window", "focus_window " + window_id));
}

Result<std::optional<std::uint32_t>> FakeCuaDriver::launch(const std::string& name) const {
  if (auto failure = record("launch", "launch " + name)) return fail(std::move(*failure));
  return launched_pid;
}

Result<void> FakeCuaDriver::click(std::int32_t x, std::int32_t y, MouseButton button) const {
  return outcome(record("click", fmt::format("click {} {} {}", x, y, button_name(button))));
}

Result<void> FakeCuaDriver::double_click(std::int32_t x, std::int32_t y, MouseButton button) const {
  return outcome(record("double_click", fmt::format("double_click {} {} {}", x, y, button_name(button))));
}

Result<void> FakeCuaDriver::move_mouse(std::int32_t x, std::int32_t y) const {
  return outcome(record("move_mouse", fmt::format("move_mouse {} {}", x, y)));
}

Result<void> FakeCuaDriver::scroll(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy) const {
  return outcome(record("scroll", fmt::format("scroll {} {} {} {}", x, y, dx, dy)));
}

Result<void> FakeCuaDriver::drag(std::span<const PixelPoint> path) const {
  std::string line = "drag";
  // Points are joined as "drag 10,20 30,40"; an empty path leaves just "drag".
  for (const auto& point : path) line += fmt::format(" {},{}", point.x, point.y);
  return outcome(record("drag", std::move(line)));
}

Result<void> FakeCuaDriver::type_text(const std::string& text) const {
  return outcome(record("type_text", "type_text " + text));
}

Result<void> FakeCuaDriver::press_chord(const KeyChord& chord) const {
  std::string line = "press_chord";
  // Each modifier keeps its own plus sign, so ctrl and shift with t give "press_chord ctrl+ shift+
  // t".
  for (const auto& modifier : chord.modifiers) line += " " + modifier + "+";
  line += " " + chord.key;
  return outcome(record("press_chord", std::move(line)));
}

Result<std::string> FakeCuaDriver::clipboard_read() const {
  if (auto failure = record("clipboard_read", "clipboard_read")) return fail(std::move(*failure));
  // The clipboard has no storage: text given to `clipboard_write` appears in the log but is not
  // read back here.
  return std::string();
}

Result<void> FakeCuaDriver::clipboard_write(const std::string& text) const {
  return outcome(record("clipboard_write", "clipboard_write " + text));
}

Result<std::string> FakeCuaDriver::fs_read(const std::string& path) const {
  if (auto failure = record("fs_read", "fs_read " + path)) return fail(std::move(*failure));
  return std::string();
}

Result<std::uint64_t> FakeCuaDriver::fs_write(const std::string& path, std::string_view content) const {
  // Only the path is logged. The content is dropped, and its size is returned as if all of it had
  // been written.
  if (auto failure = record("fs_write", "fs_write " + path)) return fail(std::move(*failure));
  return content.size();
}

Result<std::vector<std::string>> FakeCuaDriver::list_dir(const std::string& path) const {
  if (auto failure = record("list_dir", "list_dir " + path)) return fail(std::move(*failure));
  return std::vector<std::string>{};
}

Result<std::vector<ProcessInfo>> FakeCuaDriver::list_processes() const {
  if (auto failure = record("list_processes", "list_processes")) return fail(std::move(*failure));
  return std::vector<ProcessInfo>{};
}

}  // namespace corvane::testing
