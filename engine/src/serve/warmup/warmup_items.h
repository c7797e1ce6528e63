#pragma once
// The warm-up items a published configuration asks for beyond its models: one per selected
// skill, role, loop and route. None of them is required; all come from this engine (Local).

#include <vector>

#include "model/catalog/warmup_ledger.h"
#include "published_config/config_document.h"

namespace corvane::serve::warmup {

// Skills, then roles, loops and routes, each in selection order; version is the
// configuration's, "0" when it has none.
std::vector<model::WarmupItem> collect_config_warmup_items(const published_config::ResolvedConfig& config);

}  // namespace corvane::serve::warmup
