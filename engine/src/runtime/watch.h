#pragma once
// The latest value of something that changes, with a wait for the next change.
//
// Readers that care only about the current state (not every step on the way) keep the
// version they last saw and wait for a newer one; intermediate values may be skipped.
// Closing wakes every waiter for good. All members are safe to call from any thread; share
// the object (usually through a shared_ptr) for as long as anyone calls it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace corvane::runtime {

template <typename T>
class Watch {
 public:
  struct Snapshot {
    T value;
    std::uint64_t version;
  };

  // The initial value has version 0.
  explicit Watch(T initial) : value_(std::move(initial)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Replaces the value, bumps the version and wakes every waiter.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      ++version_;
    }
    changed_.notify_all();
  }

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  Snapshot snapshot() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  // Waits until the version differs from `seen`, then returns the latest value. None when
  // the watch is closed or stop is requested first.
  std::optional<Snapshot> wait_changed(std::uint64_t seen, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return closed_ || version_ != seen; }) || closed_) return std::nullopt;
    return Snapshot{value_, version_};
  }

  // As `wait_changed`, but also gives up after `limit`.
  template <typename Rep, typename Period>
  std::optional<Snapshot> wait_changed_for(std::uint64_t seen, std::chrono::duration<Rep, Period> limit,
                                           std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, stop, limit, [&] { return closed_ || version_ != seen; }) || closed_) {
      return std::nullopt;
    }
    return Snapshot{value_, version_};
  }

  // Waits until the value satisfies `accept` (checked at once, then after every change).
  template <typename Predicate>
  std::optional<T> wait_until_value(Predicate accept, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return closed_ || accept(std::as_const(value_)); })) return std::nullopt;
    if (!accept(std::as_const(value_))) return std::nullopt;
    return value_;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  T value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

}  // namespace corvane::runtime
