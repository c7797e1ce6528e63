#pragma once
// The connection task: one thread per accepted socket that reads the client's frames, answers
// each request in turn and writes the answers back. It streams `infer` from the engine and
// `egress_http` from the relay itself, keeps the connection's approval subscription, pushes
// decisions (id 0) between requests, and hands every other request to `dispatch_request`.
//
// A frame that is too large or does not decode ends the connection without an answer; when
// the connection had attached and ends without `detach`, its attaches are taken back.

#include <memory>
#include <stop_token>

#include "daemon_server/server_state.h"
#include "platform/unix_socket.h"

namespace corvane::daemon_server {

// Serves `stream` until the peer leaves, a frame is refused, a write fails, `detach` has been
// answered, or `stop` fires.
void handle_daemon_connection(platform::UnixStream stream, std::shared_ptr<DaemonServerState> state,
                              std::stop_token stop);

}  // namespace corvane::daemon_server
