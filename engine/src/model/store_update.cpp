#include "model/store_update.h"

#include "model/store_lock.h"

namespace corvane::model {

Result<bool> update_store_index(const std::function<bool(StoreIndex&)>& change) {
  auto lock = StoreLock::acquire();
  if (!lock) return fail(lock.error());
  StoreIndex index = load_store_index();  // a migration at this load saves under this same lock
  if (!change(index)) return false;
  if (auto saved = save_store_index(index); !saved) return fail(saved.error());
  return true;
}

}  // namespace corvane::model
