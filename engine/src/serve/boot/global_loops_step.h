#pragma once
// Global loops from the served configuration: each loop definition of `globalLoops` (an array,
// or an object holding that array under "globalLoops") that decodes and validates is saved
// into the loop store, replacing a stored definition of the same id. The store's directories
// are created for any served configuration. Definitions that do not decode or validate are
// skipped silently; one that does not save (its file holds another loop whose id shares its
// stem, or the write failed) is skipped with a warning naming the store's text. One line counts
// those ingested.

#include <optional>

#include "published_config/config_document.h"

namespace corvane::serve::boot {

// Nothing without a served configuration.
void ingest_global_loops(const std::optional<published_config::ResolvedConfig>& served);

}  // namespace corvane::serve::boot
