#pragma once
// Changing the store index safely while other processes (a boot's warm-up, the daemon, a
// control request) change it too: every load-change-save of `index.json` goes through
// `update_store_index`, which holds the store lock (`index.lock` in the models directory,
// plus a mutex for the threads of this process) from the load to the save, so no save drops
// what another writer recorded in between.

#include <functional>

#include "core/error.h"
#include "model/store/store_index.h"

namespace corvane::model {

// Takes the store lock, loads the index, runs `change` on it and saves it when `change`
// returns true; returns whether it saved. `change` runs under the lock and must not call
// `update_store_index` itself. Io errors: the lock's "lock {path}: {cause}" (nothing is
// loaded or changed then), or one of `save_store_index`'s.
Result<bool> update_store_index(const std::function<bool(StoreIndex&)>& change);

}  // namespace corvane::model
