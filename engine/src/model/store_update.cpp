#include "model/store_update.h"

#include <mutex>

#include "config/data_dirs.h"
#include "model/store_layout.h"
#include "platform/file_lock.h"

namespace corvane::model {

Result<bool> update_store_index(const std::function<bool(StoreIndex&)>& change) {
  // The file lock alone would also keep this process's threads apart (each acquire opens its
  // own descriptor); the mutex keeps them from queueing on the kernel one descriptor each.
  static std::mutex in_process;
  std::lock_guard guard(in_process);
  auto dir = config::ensure_dir(models_dir());
  if (!dir) return fail(dir.error());
  auto lock = platform::FileLock::acquire(*dir / "index.lock");
  if (!lock) return fail(lock.error());
  StoreIndex index = load_store_index();
  if (!change(index)) return false;
  if (auto saved = save_store_index(index); !saved) return fail(saved.error());
  return true;
}

}  // namespace corvane::model
