#pragma once
// The store lock: what every change of `index.json` and `alias.json` holds, across the
// processes that share a models directory (a boot's warm-up, the daemon, a control request)
// and across the threads of one process. It is a mutex for this process's threads plus an
// exclusive file lock on `index.lock` in the models directory.
//
// A thread that holds it may ask for it again (a load inside `update_store_index` that must
// save its migration): the inner holder takes nothing and releases nothing, since a second
// file lock from the same process would wait for the first for ever.

#include <memory>

#include "core/error.h"

namespace corvane::model {

// A holder stays on the thread that took it.
class StoreLock {
 public:
  // Waits for the lock, creating the models directory and the lock file when missing. Io
  // errors: the directory's, or "lock {path}: {cause}".
  static Result<StoreLock> acquire();

  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&&) = delete;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();

  // True when the calling thread already held the lock when this holder was made.
  bool nested() const { return nested_; }

 private:
  struct Held;
  StoreLock(std::unique_ptr<Held> held, bool nested);
  std::unique_ptr<Held> held_;  // the outermost holder's mutex and file lock; null when nested
  bool nested_;
  bool counted_ = true;  // false once moved from
};

}  // namespace corvane::model
