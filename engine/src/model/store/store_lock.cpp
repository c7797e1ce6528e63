#include "model/store/store_lock.h"

#include <memory>
#include <mutex>
#include <utility>

#include "config/data_dirs.h"
#include "model/store_layout.h"
#include "platform/file_lock.h"

namespace corvane::model {
namespace {

// The file lock alone would also keep this process's threads apart (each acquire opens its
// own descriptor); the mutex keeps them from queueing on the kernel one descriptor each.
std::mutex& in_process_mutex() {
  static std::mutex mutex;
  return mutex;
}

thread_local int held_by_this_thread = 0;

}  // namespace

struct StoreLock::Held {
  std::unique_lock<std::mutex> guard;
  platform::FileLock file;
};

StoreLock::StoreLock(std::unique_ptr<Held> held, bool nested) : held_(std::move(held)), nested_(nested) {
  ++held_by_this_thread;
}

Result<StoreLock> StoreLock::acquire() {
  if (held_by_this_thread > 0) return StoreLock(nullptr, true);
  std::unique_lock guard(in_process_mutex());
  auto dir = config::ensure_dir(models_dir());
  if (!dir) return fail(dir.error());
  auto file = platform::FileLock::acquire(*dir / "index.lock");
  if (!file) return fail(file.error());
  return StoreLock(std::make_unique<Held>(Held{std::move(guard), std::move(*file)}), false);
}

StoreLock::StoreLock(StoreLock&& other) noexcept
    : held_(std::move(other.held_)), nested_(other.nested_), counted_(std::exchange(other.counted_, false)) {}

StoreLock::~StoreLock() {
  if (!counted_) return;
  --held_by_this_thread;
  held_.reset();  // the file lock goes before the mutex (member order of `Held`)
}

}  // namespace corvane::model
