#pragma once
// The model branch of the warm-up: a model a configuration needs is found in the shared
// model store, or judged against this host, given room within the storage budget (least
// recently used models evicted), provisioned, recorded in the store index and found again;
// then the digest the configuration declares is checked against the file's bytes.
//
// Index changes (eviction, recording) go through `update_store_index`, so the model items of
// one warm-up, which run on threads of their own, and other processes never lose each other's
// records; the download itself runs outside the store lock. Safe from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/host_capacity.h"
#include "model/warmup_ledger.h"
#include "published_config/model_spec.h"

namespace corvane::serve::boot {

using WarmupModelMap = std::map<std::string, published_config::ModelSource>;

// Where the model branch looks at the host: none for this machine (its GPU profile probed
// once per process), or a probe of a given root (tests).
struct ModelWarmupHost {
  std::optional<model::HostProbe> probe;
};

// One download's progress log: the item it is for and the last 256 MiB step logged.
struct WarmupProgress {
  std::string item_id;
  std::uint64_t logged_step = 0;
};

// Logs "[warmup] downloading {id}: {MB} / {total MB or ?} MB" (info, megabytes of 1e6
// bytes) the first time the bytes reach each further 256 MiB.
void log_warmup_progress(WarmupProgress& progress, std::uint64_t bytes, bool total_known, std::uint64_t total);

// "{config id}@{version}" of the cached configuration, or nothing without one: the
// references a freshly recorded model starts with.
std::vector<std::string> current_config_refs();

// None when the model the item names is in the store and passes the check of the digest it
// declares, after fetching it when it was not there; else why not. `stop` ends a download
// (its partial file stays for the next attempt).
std::optional<std::string> check_model_item(const model::WarmupItem& item, const WarmupModelMap& models,
                                            const ModelWarmupHost& host, std::stop_token stop);

}  // namespace corvane::serve::boot
