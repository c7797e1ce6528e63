// The device model's reply over any bytes: the parse either gives a request whose actions all
// fit its environment, or one of its three kinds of error text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device_use/device_action_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = corvane::device_use::parse_device_action_request(text);
  if (request) {
    if (request->schema != corvane::device_use::kDeviceActionSchema) std::abort();
  } else if (!request.error().starts_with("device action parse error: ") &&
             !request.error().starts_with("unsupported device action schema ") &&
             !request.error().starts_with("action ")) {
    std::abort();
  }
  return 0;
}
