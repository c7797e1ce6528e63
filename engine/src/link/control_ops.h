#pragma once
// Link control operations: cancelling a running turn, answering a pending question or
// approval, control commands and thread operations, as the broker sends them in `control`
// envelopes. An `approve` answers its question "approve" when its value is true and "deny"
// when it is false: a refusal the user's surface sends never runs the action. They run on
// the link loop's thread, one at a time, in arrival order. Commands and thread operations
// answer with a `ControlResult` frame (kind 3) under the inbound envelope's turn id; nothing
// else is answered, and a payload that cannot be opened is dropped without an answer.

#include <stop_token>
#include <string>
#include <string_view>

#include "link/control_plane.h"
#include "link/engine_identity.h"
#include "link/link_channel.h"
#include "link/messages.h"
#include "link/turn_tables.h"

namespace corvane::link {

// Whether `verb` (no leading slash, compared exactly) may run from `origin_plane`: the
// account verbs only from "ingress", the role verbs only from elsewhere, the rest from all.
bool is_verb_authorized(std::string_view origin_plane, std::string_view verb);

void run_control_operation(const Envelope& envelope, ControlPlane& plane, LinkSender& sender,
                           const EngineIdentity& identity, const LinkKeys& keys, RunningTurns& running_turns,
                           std::stop_token stop = {});

// Seals and sends one result; sends nothing when `turn_id` is empty or sealing fails.
void send_control_result(const std::string& request_id, const ControlOutcome& outcome, const std::string& turn_id,
                         const EngineIdentity& identity, const LinkKeys& keys, LinkSender& sender,
                         std::stop_token stop = {});

}  // namespace corvane::link
