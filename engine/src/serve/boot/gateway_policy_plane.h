#pragma once
// The gateway policy plane at boot: the authorisation state behind the gateway's worker and
// plan-grant checks, the externality probe that tells the secret-egress floor which roles
// leave the host, and the plugin table built from the configuration as last resolved.
// `CORVANE_GATEWAY_CONFIG` exactly "0" switches the whole plane off. The two slots keep the
// first value written in the process; the plugin table is replaced by each build.

#include <string_view>

namespace corvane::published_config {
struct ResolvedConfig;
}

namespace corvane::serve::boot {

// `latest`: the configuration as last resolved (`ArteryOutcome::latest`), null when there is
// none; it is only read during the call.
void install_gateway_policy_plane(const published_config::ResolvedConfig* latest);

// Whether a call under `role` counts as external: true for a name that is no role and for a
// role bound to a catalogue model, false for one bound to an embedded model. Reads
// `roles.json` at every call; holds no state. Safe from any thread.
bool externality_probe(std::string_view role);

}  // namespace corvane::serve::boot
