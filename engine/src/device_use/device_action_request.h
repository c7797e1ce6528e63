#pragma once
// The device model's reply, schema "deviceActionV1": the environment it acts in and the
// actions to run, in order, and the record of one action once handled. Plain values; the
// parse is pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "device_use/device_action.h"

namespace corvane::device_use {

inline constexpr std::string_view kDeviceActionSchema = "deviceActionV1";

struct DeviceActionRequest {
  std::string schema;
  DeviceEnvironment environment = DeviceEnvironment::Desktop;
  std::vector<DeviceAction> actions;  // in execution order
  std::string reasoning;
  std::vector<std::string> acknowledged;  // carried; nothing reads it
};

// What became of one action: `ok` with an optional `output` when it ran and succeeded, else
// `error` (the actuator's text, "blocked: {reason}" or "confirmation denied").
struct DeviceActionResult {
  std::string action;  // the kind name
  std::optional<std::string> error;
  std::optional<std::string> output;
  bool ok = false;

  bool operator==(const DeviceActionResult&) const = default;
};

// Reads the model's reply (already cut to its outermost braces) as one JSON object, or array
// of the fields in order, with only white space after it. Checks run in this order, the first
// failure giving the text: the JSON ("device action parse error: {reader's error}", which
// names the place and the missing, duplicate or unknown key or variant); the schema
// ("unsupported device action schema {schema} (want deviceActionV1)"); each action against
// the environment ("action {kind} is not valid in the {environment} environment").
// Coordinates take any unsigned 16-bit value; 0..1000 is only the convention.
tl::expected<DeviceActionRequest, std::string> parse_device_action_request(std::string_view text);

}  // namespace corvane::device_use
