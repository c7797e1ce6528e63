#pragma once
// The version advance at start-up: when the configuration served by default was published in
// a new version since the last start, its state is forked from the version served last (named
// in the configuration root's `.current`) into the new one, and `.current` moves on.

#include <string_view>

#include "published_config/state/bundle.h"
#include "published_config/state/state_key.h"
#include "core/error.h"

namespace corvane::published_config::state {

enum class AdvanceOutcome { Forked, NotForked };

// `forked_at` is the time text recorded in a fork's lineage. A resident parent bundle is saved
// first so the copy holds its latest memory. On a fork error `.current` keeps the previous
// version, so the next start tries again.
Result<AdvanceOutcome> advance_config_state(const ConfigStateKey& current, std::string_view forked_at,
                                            ConfigStateRegistry& registry);

}  // namespace corvane::published_config::state
