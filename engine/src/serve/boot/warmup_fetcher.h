#pragma once
// Settling one warm-up item on this engine: a model must be in the shared model store (and
// match the digest its configuration expects); a selected skill must be readable through the
// gateway; a selected loop must have a definition here; a selected route must name a
// guardrail of the cached configuration's gateway policies. Roles pass while no roles
// catalogue is loaded, which is always so in this build.
//
// The fetcher is shared by the items of one warm-up, which call it from several threads at
// once; it keeps nothing but the read-only map it was built over.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "model/warmup_ledger.h"
#include "published_config/model_spec.h"

namespace corvane::serve::boot {

// None when the item is ready, else why it is not.
using ResourceFetcher = std::function<std::optional<std::string>(const model::WarmupItem& item)>;

// The fetcher of one configuration, over its models by store key.
ResourceFetcher config_warmup_fetcher(std::map<std::string, published_config::ModelSource> models);

// The model check alone: installed, then the digest when the item expects one.
std::optional<std::string> check_model_item(const model::WarmupItem& item,
                                            const std::map<std::string, published_config::ModelSource>& models);

}  // namespace corvane::serve::boot
