#pragma once
// Conversions between the engine's message values and the generated protobuf types.
//
// Only for the few .cpp files that talk to the generated code or the gRPC stream (the codec
// and the transport); everything else uses `link/messages.h` and `link/wire_codec.h`.

#include "corvane/broker/v1/gateway.pb.h"
#include "corvane/broker/v1/payloads.pb.h"
#include "corvane/broker/v1/reply_frame.pb.h"
#include "link/messages.h"

namespace corvane::link {

namespace pb = ::corvane::broker::v1;

void to_proto(const Envelope& value, pb::Envelope& out);
void to_proto(const EngineUp& value, pb::EngineUp& out);
void to_proto(const EngineDown& value, pb::EngineDown& out);
void to_proto(const TurnRequest& value, pb::TurnRequest& out);
void to_proto(const Control& value, pb::Control& out);
void to_proto(const ReplyFrame& value, pb::ReplyFrame& out);

Envelope from_proto(const pb::Envelope& message);
EngineUp from_proto(const pb::EngineUp& message);
EngineDown from_proto(const pb::EngineDown& message);
TurnRequest from_proto(const pb::TurnRequest& message);
Control from_proto(const pb::Control& message);
ReplyFrame from_proto(const pb::ReplyFrame& message);

}  // namespace corvane::link
