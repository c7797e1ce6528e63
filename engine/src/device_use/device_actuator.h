#pragma once
// Where device actions meet the driver: the screen capture that opens every step, one allowed
// action carried out on the driver, and the listings written as compact JSON for the model.
// Normalised coordinates (0..1000) become pixels of the display chosen at the last capture.
//
// A session owns one `ActuatorContext` and runs every call on its own thread, one after
// another, so the context needs no lock; the driver and approver it points to are shared and
// thread-safe and must outlive it.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "device_use/cua_driver.h"
#include "device_use/device_approver.h"

namespace corvane::device_use {

struct ActuatorContext {
  // ---- set by the session at its start, then read-only ----
  DevicePolicy policy;                       // what every action is checked against
  std::optional<std::string> target;         // the display wanted in the secondaryScreen mode
  std::shared_ptr<const CuaDriver> driver;   // never null
  DeviceApprover* approver = nullptr;        // who answers confirmations; never null
  DeviceMode mode = DeviceMode::Active;
  // ---- written by each capture whose display query succeeds ----
  PixelRect display_rect{0, 0, 1920, 1080};
};

struct DeviceCapture {
  std::string png;
  std::uint64_t fingerprint = 0;  // compared only with other captures' (the stall rule)

  bool operator==(const DeviceCapture&) const = default;
};

// An action's success, with its output text when it has one, or the error text.
using DeviceActionOutput = tl::expected<std::optional<std::string>, std::string>;

// x + round(nx × width / 1000), y likewise, halves rounding up; a negative size counts as 0.
// Not clamped: 1000 lands one pixel past the edge, and larger values beyond it.
PixelPoint norm_point_to_pixels(NormPoint point, const PixelRect& rect);

// The last key is pressed while the ones before it are held; no keys: no modifiers, empty key.
KeyChord split_key_chord(const std::vector<std::string>& keys);

// SipHash-1-3 with both keys zero over the PNG's length (64-bit little-endian), then its bytes.
std::uint64_t device_screen_fingerprint(std::string_view png);

// Chooses the display (the primary, or in the secondaryScreen mode the target or else the
// first non-primary one), keeps its bounds in `display_rect` (unchanged when the display
// query fails) and takes a screenshot: of the whole screen in the active mode, of that display
// otherwise. A failed screenshot is the error's display form.
tl::expected<DeviceCapture, std::string> capture_device_screen(ActuatorContext& context);

// Carries out one action that the policy let through; driver errors come back in their display
// form. A wait sleeps, cut short by `stop`.
DeviceActionOutput execute_device_action(const ActuatorContext& context, const DeviceAction& action,
                                         std::stop_token stop = {});

// Compact JSON arrays for the model, keys in a fixed order: windows as {"id", "title",
// "appName", "bounds", "focused", "visible", "pid"}, displays as {"id", "bounds", "primary",
// "scaleFactor"} with the scale in its shortest 32-bit form (1.0 keeps its ".0"; null when not
// finite).
std::string write_windows_json(const std::vector<WindowInfo>& windows);
std::string write_displays_json(const std::vector<DisplayInfo>& displays);

}  // namespace corvane::device_use
