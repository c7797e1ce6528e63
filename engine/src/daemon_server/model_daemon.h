#pragma once
// `run_model_daemon`: the whole life of the `daemon` command. It marks the process as the
// daemon (so nothing in it routes back into a daemon), creates the runtime directory, takes
// `daemon.lock` when nobody holds it (an engine that is starting this daemon holds it itself),
// builds the engine (mock or local), the shared state and the socket server, and serves until
// the idle rule ends it; then it releases the lock file if it took it.

#include <optional>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace corvane::daemon_server {

// Io errors of the runtime directory ("runtime directory {path}: …") or of the socket
// ("daemon socket {path}: …"); nothing else fails. With `attach_secret` (a daemon an engine
// started) only a client that attaches with it is answered.
Result<void> run_model_daemon(bool mock, std::optional<std::string> attach_secret = std::nullopt,
                              std::stop_token stop = {});

}  // namespace corvane::daemon_server
