#pragma once
// One "classify" exchange with the local model daemon: the digest of a conversation goes out,
// the daemon's class and confidence come back. The exchange holds the engine's one daemon
// connection; a broken exchange (transport failure, an "error" reply or any other reply) drops
// the connection so the next user connects anew. Safe from any thread.

#include <stop_token>
#include <string>

#include "core/error.h"
#include "daemon/protocol.h"

namespace corvane::daemon {

class DaemonHandle;

// The daemon's "classified" answer. Ai errors: "daemon not reachable" (Unreachable) when no
// connection could be made, "daemon classify failed: {}" with the daemon's error message,
// "unexpected: {reply}" or the transport's cause.
Result<ClassifiedReply> daemon_classify(DaemonHandle& handle, std::string digest, std::stop_token stop = {});

}  // namespace corvane::daemon
