/*
 * Turns the captures and finished steps of a device task into events on the run's sink, keeping no
 * state between calls.
 */
#include "agent/turn_device_observer.h"

#include <fmt/format.h>

#include "core/base64.h"

namespace corvane::agent {

TurnDeviceObserver::TurnDeviceObserver(std::shared_ptr<RunEventSink> events, device_use::DeviceMode mode)
    : events_(std::move(events)), mode_(mode) {}

void TurnDeviceObserver::on_capture(std::uint32_t step, std::string_view png) {
  // An image of exactly the limit is still sent; the check measures the raw PNG, before base64
  // makes it about a third longer.
  if (png.empty() || png.size() > kDeviceScreenMaxBytes) return;
  events_->send({RunEvent::Status{"deviceScreen", base64_data_url("image/png", png),
                                  std::string(device_use::device_mode_name(mode_)), step}});
}

void TurnDeviceObserver::on_step(const device_use::DeviceStepRecord& step) {
  // A step without results still gets a notice, with this text in place of the action kinds.
  const std::string actions = step.results.empty() ? std::string("(observing)") : device_use::step_action_kinds(step);
  const std::size_t failed = device_use::step_failed_actions(step);
  // The record's index counts from zero, so index 0 reads "step 1"; the failure suffix appears
  // only when the count is not zero.
  events_->send({RunEvent::Notice{
      "device", fmt::format("step {}: {}{}", step.index + 1, actions, failed ? fmt::format(" — {} failed", failed) : "")}});
}

}  // namespace corvane::agent
