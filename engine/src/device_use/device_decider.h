#pragma once
// The vision-model side of a device task: at every step it shows the device-use model the
// screenshot just taken and what the last step's actions did, and reads the answer as a
// `DeviceActionRequest`. It owns the system prompt that teaches the reply form, the step
// message, the cut and parse of the reply, and the handling of replies that do not parse.
//
// One decider lives for one task and is used from that task's thread only; the model client
// it shares must outlive it.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "device_use/device_action_request.h"
#include "threads/thread_records.h"

namespace corvane::llm {
class ModelClient;
}

namespace corvane::device_use {

// The model's system text for `task` in `environment`, listing that environment's actions.
std::string device_use_system_prompt(std::string_view task, DeviceEnvironment environment);

// What the previous step's actions did, for the model; outputs cut to 600 characters.
std::string render_last_action_results(const std::vector<DeviceActionResult>& results);

// The one user message of a step: the results text and the screenshot as an image attachment
// ("screen.png", a base64 data URL).
threads::ChatMessage device_step_message(std::string_view png, const std::vector<DeviceActionResult>& results);

// From the first "{" through the last "}" when both stand in that order; otherwise the whole
// reply trimmed of white space.
std::string_view extract_json_object(std::string_view reply);

class DeviceDecider {
 public:
  // `client` is the run's routing client; the call is routed by the role "deviceUse". Null
  // makes every decision fail.
  DeviceDecider(std::string_view task, DeviceEnvironment environment, std::shared_ptr<const llm::ModelClient> client);

  // One step's decision. A failed model call is "device model call failed: {error}". The first
  // and second unparseable replies in a row become a 200 ms wait to retry after; the third is
  // "device model produced unparseable output 3 times: {parse error}". A parsed reply resets
  // the count.
  tl::expected<DeviceActionRequest, std::string> decide(std::string_view png,
                                                        const std::vector<DeviceActionResult>& previous,
                                                        std::stop_token stop = {});

 private:
  // ---- set at construction, then read-only ----
  const std::string system_prompt_;
  const std::shared_ptr<const llm::ModelClient> client_;
  const DeviceEnvironment environment_;
  // ---- changed by `decide` ----
  std::uint32_t unparseable_ = 0;  // replies in a row that did not parse
};

}  // namespace corvane::device_use
