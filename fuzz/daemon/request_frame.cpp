// The daemon's request reader on payloads as they arrive from an engine. A payload that
// reads must write back to a payload that reads to the same request.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto request = corvane::daemon::decode_request(payload);
  if (!request) return 0;
  auto again = corvane::daemon::decode_request(corvane::daemon::encode_request(*request));
  if (!again || !(*again == *request)) std::abort();
  return 0;
}
