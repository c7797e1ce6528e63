#pragma once
// A function that another part of the engine installs at boot and that evaluators call
// (route and role answers, the guard model's inference). Installing replaces the function
// whole; a caller takes a shared reference and calls it without holding the lock, so a
// replacement never waits for a running call. Safe from any thread.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace corvane::invocation::chain {

template <typename Fn>
class InstalledFunction {
 public:
  // An empty function uninstalls.
  void set(Fn fn) {
    auto next = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
    std::unique_lock lock(mutex_);
    fn_ = std::move(next);
  }

  // Installs `fn` only while nothing is installed; false (and nothing changes) otherwise or
  // when `fn` is empty.
  bool install_once(Fn fn) {
    if (!fn) return false;
    auto next = std::make_shared<const Fn>(std::move(fn));
    std::unique_lock lock(mutex_);
    if (fn_) return false;
    fn_ = std::move(next);
    return true;
  }

  // Null when none is installed.
  std::shared_ptr<const Fn> get() const {
    std::shared_lock lock(mutex_);
    return fn_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const Fn> fn_;
};

}  // namespace corvane::invocation::chain
