#pragma once
// Frames the engine sends to the broker session itself rather than to a browser: control
// results and engine status. Each is sealed to the session (the link key, else the broker
// key; never end to end) and sent in an envelope that carries the engine's account and id.

#include <stop_token>

#include "link/engine_identity.h"
#include "link/link_channel.h"
#include "link/messages.h"

namespace corvane::link {

// Seals `frame` and sends it in `envelope`, whose account and engine ids are filled in from
// `identity`. A frame that cannot be sealed is dropped (never sent in the clear), with a
// trace line when tracing is on; a send to a link that is gone is ignored.
void send_session_frame(const ReplyFrame& frame, Envelope envelope, const EngineIdentity& identity,
                        const LinkKeys& keys, LinkSender& sender, std::stop_token stop);

}  // namespace corvane::link
