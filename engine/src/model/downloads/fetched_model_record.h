#pragma once
// Recording a model that was just provisioned in the store index: the entry a later lookup of
// its source finds, with the BLAKE3 digest of the installed file, the bytes it occupies, a
// fresh use tick and the configuration references that asked for it. A download the fetcher
// pinned to a commit is recorded under the pinned build's key, with the moving key as its
// alias; a file whose bytes another entry already holds becomes a hard link to that file.
//
// Call it inside `update_store_index`'s change: it changes the loaded index (the caller
// saves) and, under the same store lock, `alias.json` and the fresh file.

#include <string>
#include <vector>

#include "model/downloads/provisioner.h"
#include "model/store/store_index.h"
#include "published_config/model_spec.h"

namespace corvane::model {

// Records `provisioned` for `source` with `refs` and returns the store key it now has.
std::string record_fetched_model(StoreIndex& index, const published_config::ModelSource& source,
                                 const ProvisionedModel& provisioned, const std::vector<std::string>& refs);

}  // namespace corvane::model
