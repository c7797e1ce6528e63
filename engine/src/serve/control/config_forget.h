#pragma once
// "config-forget <configId>": drops what the engine keeps for one configuration that it no
// longer needs: its resident state bundles, its state directory, and its references in the
// model store, deleting the weights that only this configuration held.
//
// The configuration this engine serves is never forgotten (its bundles, state and weights are
// in use): the command then removes nothing. Model files are deleted only inside the models
// directory and never through a symbolic link; a model that was never referenced (pulled by
// hand), pinned, or still referenced by another configuration stays.

#include <optional>
#include <string_view>

#include "link/control_plane.h"
#include "published_config/state/state_key.h"

namespace corvane::published_config::state {
class ConfigStateRegistry;
}

namespace corvane::serve::control {

// {"config", "ok", "purgedState", "reapedWeights"}; ok false only for a missing id.
link::ControlOutcome config_forget_reply(std::string_view arg, published_config::state::ConfigStateRegistry* bundles,
                                         const std::optional<published_config::state::ConfigStateKey>& served);

}  // namespace corvane::serve::control
