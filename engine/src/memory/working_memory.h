#pragma once
// One item of the working memory: what the memory contributed to a recent turn (the record
// lives with the memory interface, published_config/state/memory_records.h).

#include "published_config/state/memory_records.h"

namespace corvane::memory {

using published_config::state::kWorkingItemPattern;
using published_config::state::kWorkingItemPlaybook;
using published_config::state::kWorkingMemoryCapacity;
using published_config::state::WorkingMemoryItem;

}  // namespace corvane::memory
