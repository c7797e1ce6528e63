#pragma once
// Making room in the model store before a download: which stored models to give up, least
// recently used first, so that the new model fits both the free disk space and the storage
// budget. Pure: it changes a loaded `StoreIndex`; the caller removes the files and saves.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "model/store/store_index.h"

namespace corvane::model {

// Why no plan makes room: every figure in decimal gigabytes (1 GB = 1e9 bytes).
struct EvictionShortfall {
  double needed_gb = 0;
  double budget_gb = 0;
  double reclaimable_gb = 0;

  bool operator==(const EvictionShortfall&) const = default;
};

// Takes out of `index` the entries to delete so that a model of `needed_gb` fits: nothing
// when it fits the free space and the budget already; else, among the entries that are not
// pinned, have no references and are not in `keep`, the least recently used first (equal
// ticks in index order) until enough bytes are freed. Returned from the highest index
// position to the lowest. A shortfall, leaving the index as it was, when the model exceeds the
// budget by itself (nothing reclaimable counted) or the candidates together free too little.
// Negative figures count as 0; byte sums saturate.
tl::expected<std::vector<StoreEntry>, EvictionShortfall> plan_store_eviction(
    StoreIndex& index, const std::vector<std::string>& keep, double needed_gb, double budget_gb, double free_gb);

}  // namespace corvane::model
