#pragma once
// Turning a user's approval of an action into a standing trust grant, so the gateway's grant
// check lets later calls of the same worker capability through without asking again.

#include <string_view>

#include "core/json_fwd.h"
#include "invocation/grant/trust_grant.h"

namespace corvane::agent {

// An approval grant for the capability: id "tg_" and the 32 lower-case hex digits of a fresh
// version-4 UUID, subject exactly the capability, no parameter constraints, zone sandbox, not a
// deny grant, approval level 0, any operation class, cleared 1, the source, and the creation
// time in whole seconds since the Unix epoch (0 if the clock reads earlier).
invocation::grant::TrustGrant new_approval_trust_grant(std::string_view capability, std::string_view source = "approval");

// After the user approved an action (once or for the rest of the run): when a worker
// capability of the process-wide live worker catalogue serves the action, pushes an approval
// grant for it onto the process-wide grant list; otherwise nothing (the action still runs).
void grant_on_approval(std::string_view tool, const json::Value& params);

}  // namespace corvane::agent
