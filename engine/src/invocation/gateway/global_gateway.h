#pragma once
// The process-wide gateway. Boot builds the gateway that serves turns (its full target table,
// the journal verdict sink) and installs it here; a caller that asks before that gets a
// default gateway built once on first request, whose slots refuse every call except sub-agent
// selections, artifact reads, hops and worker calls.
// Installing always replaces whatever was there, so a default made by an early caller never
// outlives boot. Safe from any thread.

#include <memory>

#include "invocation/gateway/gateway.h"

namespace corvane::invocation::gateway {

// A refusing stub in every slot but sub-agent (a `SubAgentTarget` without a catalogue of
// its own), artifact (an `ArtifactTarget` over the `BuiltinArtifactSource`), hop (the
// `HopTarget`) and worker (a `WorkerTarget` over the live worker registry and the installed
// execution service); a chain from no configured policies; the journal verdict sink over the
// process-wide journal.
std::shared_ptr<GlobalGateway> init_default_global_gateway();

// The installed gateway, or the default one (built on first need).
std::shared_ptr<GlobalGateway> global_gateway();

// Makes `gateway` the process-wide gateway, replacing any earlier one; a null is ignored.
void install_global_gateway(std::shared_ptr<GlobalGateway> gateway);

}  // namespace corvane::invocation::gateway
