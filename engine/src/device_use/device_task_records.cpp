#include "device_use/device_task_records.h"

#include <algorithm>

namespace corvane::device_use {

std::string step_action_kinds(const DeviceStepRecord& step) {
  std::string kinds;
  for (const auto& result : step.results) {
    if (!kinds.empty()) kinds += ", ";
    kinds += result.action;
  }
  return kinds;
}

std::size_t step_failed_actions(const DeviceStepRecord& step) {
  return static_cast<std::size_t>(
      std::count_if(step.results.begin(), step.results.end(), [](const DeviceActionResult& r) { return !r.ok; }));
}

}  // namespace corvane::device_use
