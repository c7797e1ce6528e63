#pragma once
// Request dispatch: the one answer to each request a connection hands over (everything but
// the two streamed requests, which the connection task serves itself). Never fails: every
// failure becomes an `error` answer. Requests of different connections are dispatched at once
// on their own threads over the shared state; the locks each step takes are named in
// server_state.h.

#include <cstdint>
#include <string_view>

#include "daemon/protocol.h"
#include "daemon_server/server_state.h"

namespace corvane::daemon_server {

// What a daemon started with an attach secret answers an attach without it (cause
// "unauthenticated"), and any request on a connection that has not attached with it.
inline constexpr std::string_view kAttachRefused =
    "attach refused: this daemon admits only the engine that started it";
inline constexpr std::string_view kAttachFirst =
    "this daemon admits only the engine that started it: attach with its secret first";

// The answer to `request` from the connection numbered `connection`, with the request's id.
daemon::Response dispatch_request(DaemonServerState& state, std::uint64_t connection, const daemon::Request& request);

// Takes back every attach of `connection`: its caps entries leave the list (only its own,
// whoever attached last), the caps in force follow, and `clients` goes down by as many. A
// connection that never attached changes nothing.
void detach_client(DaemonServerState& state, std::uint64_t connection);

// Each field: 0 becomes 1, above 100 becomes 100.
daemon::ResourceCaps normalize_caps(daemon::ResourceCaps caps);
// Field by field: the largest over `clients` (1 for none), at most the ceiling's.
daemon::ResourceCaps effective_caps_of(const daemon::ResourceCaps& ceiling, const std::vector<ClientCaps>& clients);

}  // namespace corvane::daemon_server
