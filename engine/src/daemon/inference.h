#pragma once
// One inference exchange with the local model daemon: an "infer" request on the engine's one
// daemon connection, then "infer_chunk" pieces until "infer_done" (or "error"). The
// connection is held for the whole exchange, so exchanges of all callers run one at a time.
// An "error" reply ends the exchange and the connection stays in step; a broken exchange
// (transport failure, undecodable or unexpected reply, silence past the handle's frame limit)
// drops the connection and marks the daemon unreachable; the next caller attaches anew,
// starting the daemon again when it is gone (daemon/daemon_handle.h). Safe from any thread.

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "daemon/daemon_handle.h"
#include "daemon/protocol.h"

namespace corvane::daemon {

inline constexpr std::string_view kDaemonInferenceUnreachable =
    "the sandboxed model daemon is unreachable — local inference runs ONLY inside the enclosure (no host fallback). "
    "The daemon respawns on the next call once its restart wait (1 s, doubling to 60 s) has passed; if this "
    "persists, check `corvane` daemon logs under the runtime dir.";

// When the daemon is one this engine did not start and that does not answer: it is left alone.
inline constexpr std::string_view kForeignDaemonInferenceUnreachable =
    "the sandboxed model daemon is unreachable — local inference runs ONLY inside the enclosure (no host fallback). "
    "The daemon that answers on its socket was not started by this engine and is left alone; once it is ended, the "
    "next call starts this engine's own.";

// The text above (the second one for a daemon left alone), followed by " Cause: {cause}" when the
// last attempt to start or reach the daemon left one.
std::string daemon_inference_unreachable(std::string_view cause, bool left_alone = false);

// Runs the exchange, handing each reply piece to `on_piece`. Ai errors: the unreachable
// daemon above (with its cause), or "daemon inference failed: {}" with the daemon's error message,
// "unexpected: {reply}" or the transport's cause. A failure that leaves the daemon to a restart
// wait carries the wait (`EngineError::retry_after`).
Result<void> run_daemon_inference(DaemonHandle& handle, InferRequest request,
                                  const std::function<void(std::string)>& on_piece, std::stop_token stop);

// The exchange's pieces concatenated.
Result<std::string> collect_daemon_inference(DaemonHandle& handle, InferRequest request, std::stop_token stop);

// One inference on the engine's daemon handle for the model role `model_role` (such as
// "summariser" or "guardrail"), with the messages as (role, content) pairs; never JSON mode.
// No messages: fails at once ("daemon inference needs at least one message") without
// contacting the daemon.
Result<std::string> daemon_infer_collect(std::span<const WireMessage> messages, std::optional<std::string> grammar,
                                         std::string_view model_role, std::optional<std::string> system,
                                         std::stop_token stop = {});

}  // namespace corvane::daemon
