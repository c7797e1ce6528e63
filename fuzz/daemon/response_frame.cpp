// The daemon's response payloads as they arrive on the socket.
#include <cstdint>
#include <string_view>

#include "daemon/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  (void)corvane::daemon::decode_response(payload);
  return 0;
}
