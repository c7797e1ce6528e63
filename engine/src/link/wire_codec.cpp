/*
 * Turns the link's message structs into protobuf bytes and back. Two templates do the work: encode
 * fills a protobuf message through to_proto, and decode parses the bytes and lets from_proto build
 * the struct. The public functions only pick the protobuf type and, for decoding, the name used in
 * the error.
 */
#include "link/wire_codec.h"

#include <fmt/format.h>

#include "link/wire_convert.h"

namespace corvane::link {
namespace {

template <typename Proto, typename Value>
std::string encode(const Value& value) {
  Proto message;
  to_proto(value, message);
  // Sizes the message once and writes into a buffer of exactly that length.
  return message.SerializeAsString();
}

// The result type follows from what from_proto returns for Proto, so a new message needs only its
// conversion overloads.
template <typename Proto>
auto decode(std::string_view bytes, std::string_view what) -> Result<decltype(from_proto(std::declval<Proto>()))> {
  Proto message;
  // Proto3 string fields are checked for UTF-8 while parsing; a bad one fails the parse.
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return fail(EngineError::serialization(fmt::format("could not decode {}", what)));
  }
  return from_proto(message);
}

}  // namespace

// Negative zero compares equal to 0.0 and comes out as plain zero; NaN compares unequal and passes
// through unchanged.
double wire_double(double value) { return value == 0.0 ? 0.0 : value; }

std::string encode_reply_frame(const ReplyFrame& frame) { return encode<pb::ReplyFrame>(frame); }
std::string encode_engine_up(const EngineUp& message) { return encode<pb::EngineUp>(message); }
std::string encode_engine_down(const EngineDown& message) { return encode<pb::EngineDown>(message); }
std::string encode_turn_request(const TurnRequest& request) { return encode<pb::TurnRequest>(request); }
std::string encode_control(const Control& control) { return encode<pb::Control>(control); }

Result<EngineDown> decode_engine_down(std::string_view bytes) {
  return decode<pb::EngineDown>(bytes, "an EngineDown");
}
Result<TurnRequest> decode_turn_request(std::string_view bytes) {
  return decode<pb::TurnRequest>(bytes, "a TurnRequest");
}
Result<Control> decode_control(std::string_view bytes) { return decode<pb::Control>(bytes, "a Control"); }
Result<EngineUp> decode_engine_up(std::string_view bytes) { return decode<pb::EngineUp>(bytes, "an EngineUp"); }
Result<ReplyFrame> decode_reply_frame(std::string_view bytes) {
  return decode<pb::ReplyFrame>(bytes, "a ReplyFrame");
}

}  // namespace corvane::link
