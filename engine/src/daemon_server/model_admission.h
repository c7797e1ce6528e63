#pragma once
// The two requests that change the loaded-model table: `load_model`, admitted under the memory
// budget (evicting idle models, least recently used first, or refusing), and `unload_model`.
// Loads run one at a time under the state's `load_lock`, from the engine's load to the record;
// the table's lock is held only between engine calls.

#include "daemon/protocol.h"
#include "daemon_server/server_state.h"

namespace corvane::daemon_server {

// `model_loaded` with the engine's key, or `error`: the engine's failure, or the too-large and
// cannot-make-room texts (the latter also counts in `queue_depth`). A key already in the table
// is touched and answered without a budget check.
daemon::RespBody load_model(DaemonServerState& state, const daemon::ModelSpec& spec);

// Unloads through the engine (its result ignored) and forgets the table key of `spec`: a hash as
// given, a role as "mock-{role}" (the key the mock engine loads roles under). Always
// `model_unloaded`.
daemon::RespBody unload_model(DaemonServerState& state, const daemon::ModelSpec& spec);

}  // namespace corvane::daemon_server
