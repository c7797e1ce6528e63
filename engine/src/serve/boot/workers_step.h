#pragma once
// Workers at boot: builds the worker catalogue and the execution service once, then installs
// the catalogue's registry view as the live worker registry, the service as the one the
// gateway's worker target calls, and the live worker runs as the tool runtime's worker
// catalogue, so agent actions a catalogued worker serves reach it through the gateway. It runs before the gateway policy plane, which builds the
// grant evaluator's worker gate state from that same registry pointer; built later, the gate
// would keep an empty map. Ends the process when a wave-1 manifest is refused. It also fills
// the external agent command line's daemon runner with the daemon client's shell tool.

namespace corvane::serve::boot {

void install_worker_plane();

}  // namespace corvane::serve::boot
