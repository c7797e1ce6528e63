#pragma once
// Scheduler claims: the first claimant of a configuration id owns its schedulers until it
// releases them; later claimants learn the owner. Ids and names mean nothing to the daemon and
// are compared byte for byte; claims outlive the connection that made them.

#include "daemon/protocol.h"
#include "daemon_server/server_state.h"

namespace corvane::daemon_server {

// Granted to a first claimant and to the owner again; refused (naming the owner) to others.
daemon::RespBody claim_schedulers(DaemonServerState& state, const daemon::ClaimSchedulersRequest& request);
// Frees the id only when `claimant` owns it; always `schedulers_released`.
daemon::RespBody release_schedulers(DaemonServerState& state, const daemon::ReleaseSchedulersRequest& request);

}  // namespace corvane::daemon_server
