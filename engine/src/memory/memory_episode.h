#pragma once
// One unit of finished work as the memory mines it (the record lives with the memory
// interface, published_config/state/memory_records.h).

#include "memory/behavior_pattern.h"
#include "published_config/state/memory_records.h"

namespace corvane::memory {

using published_config::state::EpisodeOutcome;
using published_config::state::MemoryEpisode;

}  // namespace corvane::memory
