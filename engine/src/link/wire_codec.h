#pragma once
// Bytes in, values out: the protobuf encoding of the broker messages.
//
// Encoding follows proto3 (ascending field numbers, defaults skipped) and cannot fail; each
// message is sized first and written into a buffer of exactly that size. Decoding follows
// proto3 too: unknown fields are skipped, a later scalar replaces an earlier one, repeated
// fields accumulate, a oneof keeps the last variant seen, and a string field that is not
// valid UTF-8 is an error. All functions are pure and safe from any thread.

#include <string>
#include <string_view>

#include "core/error.h"
#include "link/messages.h"

namespace corvane::link {

std::string encode_reply_frame(const ReplyFrame& frame);
std::string encode_engine_up(const EngineUp& message);

// Serialization errors such as "could not decode a TurnRequest".
Result<EngineDown> decode_engine_down(std::string_view bytes);
Result<TurnRequest> decode_turn_request(std::string_view bytes);
Result<Control> decode_control(std::string_view bytes);

// The broker's side, for fakes and tests.
std::string encode_engine_down(const EngineDown& message);
std::string encode_turn_request(const TurnRequest& request);
std::string encode_control(const Control& control);
Result<EngineUp> decode_engine_up(std::string_view bytes);
Result<ReplyFrame> decode_reply_frame(std::string_view bytes);

// The value a double field is given: negative zero becomes positive zero, so that a zero
// never reaches the wire (protobuf writes any value whose bits are not all zero).
double wire_double(double value);

}  // namespace corvane::link
