#pragma once
// A value installed once at boot (or replaced by a test) and read by many threads: the one
// home for process-wide seams such as the global gateway, the routing policy inputs or an
// installed sink. Readers get a shared pointer, so a value replaced while a reader still uses
// it lives until that reader lets go.
//
// Thread safety: every member may be called from any thread. `get_or_install` builds the
// default at most once per empty slot, under the write lock; the builder must not read the
// same slot.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace corvane {

template <typename T>
class ProcessSlot {
 public:
  ProcessSlot() = default;
  ProcessSlot(const ProcessSlot&) = delete;
  ProcessSlot& operator=(const ProcessSlot&) = delete;

  // The installed value, or null when nothing is installed.
  std::shared_ptr<T> get() const {
    std::shared_lock read(mutex_);
    return value_;
  }

  // Replaces whatever was installed (null empties the slot) and returns the previous value.
  std::shared_ptr<T> install(std::shared_ptr<T> value) {
    std::unique_lock write(mutex_);
    std::swap(value_, value);
    return value;
  }

  // Installs `value` only into an empty slot; false (and nothing changes) when the slot
  // holds a value or `value` is null.
  bool install_once(std::shared_ptr<T> value) {
    if (!value) return false;
    std::unique_lock write(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }

  // The installed value; when the slot is empty, installs and returns `make()`.
  template <typename Make>
  std::shared_ptr<T> get_or_install(Make&& make) {
    if (auto current = get()) return current;
    std::unique_lock write(mutex_);
    if (!value_) value_ = std::forward<Make>(make)();
    return value_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<T> value_;  // guarded by mutex_
};

// The value to install for a function (a `std::function` filled at boot): null for an empty
// function, so installing an empty one empties the slot and `install_once` refuses it.
template <typename Fn>
std::shared_ptr<const Fn> slot_function(Fn fn) {
  return fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
}

}  // namespace corvane
