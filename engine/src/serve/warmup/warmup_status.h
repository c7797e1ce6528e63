#pragma once
// The warm-up status document of one configuration version: how many of its resources are
// ready and whether every required one is, with one line per ledger row. The warm-up run
// publishes it after each change; the "warmup" control command rebuilds it from the ledger.

#include <vector>

#include "core/json.h"
#include "model/catalog/warmup_ledger.h"
#include "published_config/state/state_key.h"

namespace corvane::serve::warmup {

// {available, config "{id}@{version}", ready, required, resources, total}: `ready` and
// `total` count the whole ledger (rows of resources no longer listed included); `required`
// and `available` look only at `items`.
json::Value build_warmup_status(const published_config::state::ConfigStateKey& key, const model::WarmupLedger& ledger,
                                const std::vector<model::WarmupItem>& items);

}  // namespace corvane::serve::warmup
