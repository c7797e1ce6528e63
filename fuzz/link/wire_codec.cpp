// The broker messages as protobuf bytes: the first byte picks the message (the broker's
// downstream message, a turn request, a control, the engine's upstream message, a reply
// frame), the rest is decoded into the engine's structs. A decoded value must encode to bytes
// that decode again and encode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/wire_codec.h"

namespace broker_link = corvane::link;

namespace {

template <typename Decode, typename Encode>
void round_trip(std::string_view bytes, Decode decode, Encode encode) {
  auto decoded = decode(bytes);
  if (!decoded) return;
  const std::string once = encode(*decoded);
  auto again = decode(once);
  if (!again || encode(*again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: round_trip(bytes, broker_link::decode_engine_down, broker_link::encode_engine_down); break;
    case 1: round_trip(bytes, broker_link::decode_turn_request, broker_link::encode_turn_request); break;
    case 2: round_trip(bytes, broker_link::decode_control, broker_link::encode_control); break;
    case 3: round_trip(bytes, broker_link::decode_engine_up, broker_link::encode_engine_up); break;
    default: round_trip(bytes, broker_link::decode_reply_frame, broker_link::encode_reply_frame); break;
  }
  return 0;
}
