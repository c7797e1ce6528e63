#pragma once
// One "embed" exchange with the local model daemon: texts and the vector length the caller
// expects go out, the daemon's vectors come back. The exchange holds the engine's one daemon
// connection. An "error" answer is the daemon declining the work, not a broken link: the
// connection stays for the next user. A broken exchange (a transport failure, a frame that
// cannot be read, a time limit, or a reply of another kind) drops the connection, so the next
// user connects anew. Whether the vectors fit the request is the caller's to judge. Safe from
// any thread.

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "daemon/protocol.h"

namespace corvane::daemon {

class DaemonHandle;

// The daemon's "embeddings" answer. Ai errors: "daemon not reachable" (Unreachable) when no
// connection could be made, "daemon embed failed: {}" with the daemon's error message,
// "unexpected: {reply}" or the transport's cause.
Result<EmbeddingsReply> daemon_embed(DaemonHandle& handle, std::vector<std::string> texts, std::uint32_t dim,
                                     std::stop_token stop = {});

}  // namespace corvane::daemon
