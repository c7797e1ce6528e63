/*
 * Carries out device actions through a `CuaDriver` and captures the screen.
 * `capture_device_screen` refreshes the display rectangle held in the `ActuatorContext` and takes
 * the screenshot; `execute_device_action` maps an action's normalised coordinates onto that
 * rectangle and calls the driver. A capture therefore has to come before the actions that refer to
 * it, or they use whatever rectangle the context already holds. Driver errors are returned as
 * their display text.
 */
#include "device_use/device_actuator.h"

#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/json.h"
#include "core/overloaded.h"
#include "runtime/stoppable_sleep.h"

namespace corvane::device_use {
namespace {

using A = DeviceAction;

// Wraps like the 32-bit addition it stands for.
std::int32_t add_wrapping(std::int32_t base, std::uint64_t offset) {
  // Adding as unsigned keeps an overflow defined, which signed addition would not: 2147483647 plus
  // 1 gives -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(offset));
}

// Multiplies in 64 bits so the product can't overflow before the division. The fraction is
// dropped: 667 of 1920 is 1280.64 and gives 1280, where `norm_point_to_pixels` would round to
// 1281.
std::int32_t scale_truncating(std::uint16_t norm, std::int32_t size) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(norm) * size / 1000);
}

// The offset is added to the corner only, not to the size. On a 1920x1080 display at the origin, a
// region at 250, 500 sized 500 by 250 becomes 480, 540 sized 960 by 270.
PixelRect zoom_region(const NormRect& region, const PixelRect& rect) {
  return {static_cast<std::int32_t>(rect.x + scale_truncating(region.x, rect.width)),
          static_cast<std::int32_t>(rect.y + scale_truncating(region.y, rect.height)),
          scale_truncating(region.width, rect.width), scale_truncating(region.height, rect.height)};
}

// The first display flagged primary, else the first listed, else null. The pointer refers into
// `displays` and is valid only while that vector lives unchanged.
const DisplayInfo* default_display(const std::vector<DisplayInfo>& displays) {
  for (const auto& display : displays) {
    if (display.primary) return &display;
  }
  return displays.empty() ? nullptr : &displays.front();
}

// Only the secondary-screen mode looks beyond the default display: first for the target id, then
// for the first display that isn't primary. A target that matches nothing falls through instead of
// failing, and with a single primary display the result is that display.
const DisplayInfo* chosen_display(const ActuatorContext& context, const std::vector<DisplayInfo>& displays) {
  if (context.mode == DeviceMode::SecondaryScreen && !displays.empty()) {
    if (context.target) {
      for (const auto& display : displays) {
        if (display.id == *context.target) return &display;
      }
    }
    for (const auto& display : displays) {
      if (!display.primary) return &display;
    }
  }
  return default_display(displays);
}

json::Ordered bounds_json(const PixelRect& rect) {
  return json::Ordered{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

// The shortest decimal that reads back to the same 32-bit value, held as the double of that
// decimal so the writer keeps it short (and keeps ".0" on whole values).
json::Ordered scale_json(float scale) {
  // JSON has no notation for infinity or NaN, so these become null.
  if (!std::isfinite(scale)) return nullptr;
  // Going through text avoids the digits that widening exposes: 1.1f is written as 1.1, not
  // 1.100000023841858.
  return std::stod(fmt::format("{}", scale));
}

using Output = DeviceActionOutput;

// Success without anything to show is an empty optional, which callers can tell apart from an
// error.
Output done_without_output(Result<void> result) {
  if (!result) return tl::unexpected(result.error().display());
  return std::nullopt;
}

Output launched(const CuaDriver& driver, const std::string& name) {
  auto pid = driver.launch(name);
  if (!pid) return tl::unexpected(pid.error().display());
  // `pid` is a result holding an optional: the check above rules out a failed launch, and `*pid`
  // asks whether the driver knew the id. With id 42 the text ends in " (pid 42)"; without one it
  // stops at the name.
  return fmt::format("launched {}{}", name, *pid ? fmt::format(" (pid {})", **pid) : std::string());
}

Output act(const ActuatorContext& context, const PixelRect& rect, const DeviceAction& action, std::stop_token stop) {
  const CuaDriver& driver = *context.driver;
  auto at = [&](NormPoint point) { return norm_point_to_pixels(point, rect); };
  // The handlers name their types and none is generic, so a new alternative in `step` doesn't
  // compile until it is handled here.
  return std::visit(
      Overloaded{
          [](const A::Screenshot&) -> Output { return std::nullopt; },
          [](const A::Back&) -> Output { return std::nullopt; },
          [](const A::Home&) -> Output { return std::nullopt; },
          [](const A::Done&) -> Output { return std::nullopt; },
          [&](const A::Click& click) {
            const PixelPoint p = at(click.at);
            return done_without_output(driver.click(p.x, p.y, click.button));
          },
          [&](const A::DoubleClick& click) {
            const PixelPoint p = at(click.at);
            return done_without_output(driver.double_click(p.x, p.y, click.button));
          },
          [&](const A::RightClick& click) {
            const PixelPoint p = at(click.at);
            return done_without_output(driver.click(p.x, p.y, MouseButton::Right));
          },
          [&](const A::LongPress& press) {
            // `CuaDriver` has no press-and-hold operation; a right click is sent in its place.
            const PixelPoint p = at(press.at);
            return done_without_output(driver.click(p.x, p.y, MouseButton::Right));
          },
          [&](const A::Move& move) {
            const PixelPoint p = at(move.at);
            return done_without_output(driver.move_mouse(p.x, p.y));
          },
          [&](const A::Scroll& scroll) {
            const PixelPoint p = at(scroll.at);
            return done_without_output(driver.scroll(p.x, p.y, scroll.dx, scroll.dy));
          },
          [&](const A::Drag& drag) {
            std::vector<PixelPoint> path;
            path.reserve(drag.path.size());
            // Points are converted one by one in their order, and an empty path is passed on for
            // the driver to judge.
            for (const auto& point : drag.path) path.push_back(at(point));
            return done_without_output(driver.drag(path));
          },
          [&](const A::Type& type) { return done_without_output(driver.type_text(type.text)); },
          [&](const A::Key& key) { return done_without_output(driver.press_chord(split_key_chord(key.keys))); },
          [&](const A::Wait& wait) -> Output {
            // The action counts as a success whether the time ran out or a stop cut it short.
            runtime::sleep_unless_stopped(std::chrono::milliseconds(wait.ms), stop);
            return std::nullopt;
          },
          [&](const A::Zoom& zoom) -> Output {
            auto png = driver.screenshot(zoom_region(zoom.region, rect));
            if (!png) return tl::unexpected(png.error().display());
            // Only the size is reported; the image itself is dropped when this handler returns.
            return fmt::format("zoom captured {} bytes", png->size());
          },
          [&](const A::LaunchApp& launch) -> Output { return launched(driver, launch.name); },
          [&](const A::OpenApp& open) -> Output { return launched(driver, open.name); },
          [&](const A::FocusWindow& focus) { return done_without_output(driver.focus_window(focus.window_id)); },
          [&](const A::ListWindows&) -> Output {
            auto windows = driver.list_windows();
            if (!windows) return tl::unexpected(windows.error().display());
            return write_windows_json(*windows);
          },
          [&](const A::ListDisplays&) -> Output {
            auto topology = driver.list_displays();
            if (!topology) return tl::unexpected(topology.error().display());
            return write_displays_json(topology->displays);
          },
          // No application list exists on any driver yet; the model is told so plainly.
          [](const A::ListApps&) -> Output { return std::string("[]"); },
      },
      action.step);
}

}  // namespace

PixelPoint norm_point_to_pixels(NormPoint point, const PixelRect& rect) {
  // A negative size counts as 0, since casting it to unsigned would give a huge number. Points
  // then land on the rectangle's own corner.
  const std::uint64_t width = rect.width < 0 ? 0 : static_cast<std::uint64_t>(rect.width);
  const std::uint64_t height = rect.height < 0 ? 0 : static_cast<std::uint64_t>(rect.height);
  // Adding 500 before dividing by 1000 rounds to the nearest pixel: 667 on a width of 1920 is
  // 1280640, plus 500, and gives 1281.
  return {add_wrapping(rect.x, (point.x * width + 500) / 1000), add_wrapping(rect.y, (point.y * height + 500) / 1000)};
}

KeyChord split_key_chord(const std::vector<std::string>& keys) {
  // Without this, `keys.end() - 1` would step before the start of an empty list. For "ctrl",
  // "shift", "t" the modifiers are the first two and the key is "t".
  if (keys.empty()) return {};
  return {std::vector<std::string>(keys.begin(), keys.end() - 1), keys.back()};
}

std::uint64_t device_screen_fingerprint(std::string_view png) {
  SipHasher13 hasher;
  // The size goes in ahead of the bytes; fingerprints are comparable only when made in this order.
  hasher.write_u64(png.size());
  hasher.write(png);
  return hasher.finish();
}

tl::expected<DeviceCapture, std::string> capture_device_screen(ActuatorContext& context) {
  // A failed display query keeps the last rectangle: the screenshot may still work.
  if (auto topology = context.driver->list_displays()) {
    const DisplayInfo* chosen = chosen_display(context, topology->displays);
    // With no display listed, the rectangle starts at the origin and takes the topology's overall
    // size.
    context.display_rect = chosen ? chosen->bounds : PixelRect{0, 0, topology->width, topology->height};
  }
  // Active mode captures the whole screen; the other modes capture just the rectangle chosen
  // above.
  const std::optional<PixelRect> region =
      context.mode == DeviceMode::Active ? std::nullopt : std::optional<PixelRect>(context.display_rect);
  auto png = context.driver->screenshot(region);
  if (!png) return tl::unexpected(png.error().display());
  // Computed before the return, where the bytes are moved out of `png` and could no longer be
  // hashed.
  const std::uint64_t fingerprint = device_screen_fingerprint(*png);
  return DeviceCapture{std::move(*png), fingerprint};
}

// Reads the context without changing it, so several actions can run against the rectangle of one
// capture.
DeviceActionOutput execute_device_action(const ActuatorContext& context, const DeviceAction& action,
                                         std::stop_token stop) {
  // Every conversion of one action uses the rectangle as it stood when the action began.
  const PixelRect rect = context.display_rect;
  return act(context, rect, action, std::move(stop));
}

std::string write_windows_json(const std::vector<WindowInfo>& windows) {
  // Starts as an array so that an empty list is written as "[]". An unknown process id is written
  // as null, which gives the objects the same keys.
  json::Ordered out = json::Ordered::array();
  for (const auto& window : windows) {
    out.push_back(json::Ordered{{"id", window.id},
                                {"title", window.title},
                                {"appName", window.app_name},
                                {"bounds", bounds_json(window.bounds)},
                                {"focused", window.focused},
                                {"visible", window.visible},
                                {"pid", window.pid ? json::Ordered(*window.pid) : json::Ordered(nullptr)}});
  }
  return json::to_compact(out);
}

std::string write_displays_json(const std::vector<DisplayInfo>& displays) {
  json::Ordered out = json::Ordered::array();
  for (const auto& display : displays) {
    out.push_back(json::Ordered{{"id", display.id},
                                {"bounds", bounds_json(display.bounds)},
                                {"primary", display.primary},
                                {"scaleFactor", scale_json(display.scale_factor)}});
  }
  return json::to_compact(out);
}

}  // namespace corvane::device_use
