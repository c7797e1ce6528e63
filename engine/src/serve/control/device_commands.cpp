#include "serve/control/device_commands.h"

#include <algorithm>

#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "device_use/cua_driver.h"
#include "device_use/device_platform.h"

namespace corvane::serve::control {
namespace {

using link::ControlOutcome;
namespace du = device_use;

// Only exactly "1" or "true" switch device use on.
bool device_use_enabled() {
  return env_opt_in("CORVANE_DEVICE_USE", {"1", "true"}, {"0", "false"});
}

json::Value serialize_bounds(const du::PixelRect& bounds) {
  return {{"x", bounds.x},
          {"y", bounds.y},
          {"width", static_cast<std::uint32_t>(std::max(bounds.width, 0))},
          {"height", static_cast<std::uint32_t>(std::max(bounds.height, 0))}};
}

json::Value platform_json(const du::DevicePlatform& platform) {
  return {{"os", platform.os},
          {"sessionType", du::session_type_name(platform.session_type)},
          {"displayCount", platform.display_count},
          {"windowsEnumerable", platform.windows_enumerable},
          {"perWindowCapture", platform.per_window_capture},
          {"focusFreeInput", platform.focus_free_input},
          {"virtualDisplay", platform.virtual_display},
          {"screenRecordingOk", platform.screen_recording_ok},
          {"accessibilityOk", platform.accessibility_ok}};
}

json::Value display_json(const du::DisplayInfo& display) {
  return {{"id", display.id},
          {"bounds", serialize_bounds(display.bounds)},
          {"primary", display.primary},
          {"scaleFactor", static_cast<double>(display.scale_factor)}};
}

json::Value window_json(const du::WindowInfo& window) {
  return {{"id", window.id},
          {"title", window.title},
          {"appName", window.app_name},
          {"bounds", serialize_bounds(window.bounds)},
          {"focused", window.focused},
          {"visible", window.visible},
          {"pid", window.pid ? json::Value(*window.pid) : json::Value(nullptr)}};
}

json::Value status_report(const du::CuaDriver& driver) {
  const auto capabilities = driver.capabilities();
  const auto topology = driver.list_displays();
  const auto windows = driver.list_windows();
  json::Value report = {{"enabled", true},
                        {"capabilities", nullptr},
                        {"displays", json::Value::array()},
                        {"windows", json::Value::array()}};
  if (windows) {
    for (const auto& window : *windows) report["windows"].push_back(window_json(window));
  }
  if (topology) {
    for (const auto& display : topology->displays) report["displays"].push_back(display_json(display));
    report["capabilities"] = platform_json(du::probe_device_platform(capabilities, *topology));
  }
  return report;
}

}  // namespace

ControlOutcome run_device_command(std::string_view arg) {
  if (!device_use_enabled()) {
    return {"", json::to_compact(json::Value{{"enabled", false}, {"reason", "device use is not enabled on this engine"}}),
            true};
  }
  const auto words = split_unicode_whitespace(arg);
  const std::string word = words.empty() ? std::string() : to_lower_unicode(words[0]);
  if (word.empty() || word == "caps" || word == "targets" || word == "list-targets" || word == "capabilities") {
    return {"", json::to_compact(status_report(*du::make_cua_driver())), true};
  }
  return {"",
          json::to_compact(json::Value{
              {"enabled", true},
              {"note", "start/stop/set-mode run inside a chat turn — ask the agent to use the device (e.g. \"open "
                       "Chrome and …\")"}}),
          true};
}

}  // namespace corvane::serve::control
