#pragma once
// Settling one warm-up item on this engine: a model must be in the shared model store,
// fetched there when missing (serve/boot/model_warmup.h), and match the digest its
// configuration declares; a selected skill must be readable through the
// gateway; a selected loop must have a definition here; a selected route must name a
// guardrail of the cached configuration's gateway policies. Roles pass while no roles
// catalogue is loaded, which is always so in this build.
//
// The fetcher is shared by the items of one warm-up, which call it from several threads at
// once; it keeps nothing but the read-only map it was built over.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "model/warmup_ledger.h"
#include "serve/boot/model_warmup.h"

namespace corvane::serve::boot {

// None when the item is ready, else why it is not. A stop request ends a download early.
using ResourceFetcher = std::function<std::optional<std::string>(const model::WarmupItem& item, std::stop_token stop)>;

// The fetcher of one configuration, over its models by store key.
ResourceFetcher config_warmup_fetcher(WarmupModelMap models, ModelWarmupHost host = {});

}  // namespace corvane::serve::boot
