#pragma once
// The daemon's listening side: binds `daemon.sock` (0600, replacing a stale file), starts one
// connection thread per accepted socket, runs the approval poll on its period while anybody is
// subscribed, and applies the idle rule that ends the daemon: `daemon::daemon_linger_secs` with no
// client attached (one idle wait, restarted by every accepted or failed connection but not by
// the poll's ticks; a tick that finds the last client gone and no linger running starts one),
// or at once when idle after a newer engine attached.
//
// Runs on the calling thread; prints nothing.

#include <filesystem>
#include <memory>
#include <stop_token>

#include "core/error.h"
#include "daemon_server/server_state.h"

namespace corvane::daemon_server {

// While clients are attached, how often the idle wait looks again (also after each accept).
inline constexpr std::chrono::seconds kAttachedRecheck{3600};

// Returns once the daemon leaves by its idle rule (or `stop` fires), after removing the socket
// file and ending the connection threads; an Io error "daemon socket {path}: {cause}" when the
// socket cannot be bound, a Validation error "another daemon answers on {path}" (nothing
// touched) when a daemon already listens there. A file nobody answers on is replaced; a
// folder at the path is left for the bind to refuse. Connections of another user's
// processes are dropped unanswered.
Result<void> serve_daemon_socket(std::shared_ptr<DaemonServerState> state, const std::filesystem::path& socket_path,
                                 std::stop_token stop = {});

}  // namespace corvane::daemon_server
