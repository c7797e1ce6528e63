#include "model/store/store_update.h"

#include "model/store/store_lock.h"

namespace corvane::model {

Result<bool> update_store_index(const std::function<bool(StoreIndex&)>& change) {
  auto lock = StoreLock::acquire();
  if (!lock) return fail(lock.error());
  // A migration at this load saves under this same lock.
  StoreIndex index = load_store_index_to_change();
  if (!change(index)) return false;
  if (auto saved = save_changed_store_index(std::move(index)); !saved) return fail(saved.error());
  return true;
}

}  // namespace corvane::model
