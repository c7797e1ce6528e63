#pragma once
// First-in first-out hand-over of values between tasks.
//
// `BoundedChannel<T>` holds at most `capacity` values: a sender waits while it is full, which
// is how a slow consumer slows its producer. `Channel<T>` never fills, so its send never
// waits. Either end may `close()` a channel: later sends fail, waiting senders give up, and
// receivers still take what is queued, then get none. Every wait takes a `std::stop_token`
// and ends (without a value) when stop is requested.
//
// One channel object is shared by its senders and receivers (usually through a shared_ptr);
// all members are safe to call from any thread. The channel must outlive every call on it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace corvane::runtime {

template <typename T>
class BoundedChannel {
 public:
  // `capacity` of 0 is taken as 1: a channel must hold a value to hand it over.
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  // Waits for room, then queues `value`. False (and `value` dropped) when the channel is or
  // becomes closed, or when stop is requested before there is room.
  [[nodiscard]] bool send(T value, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return closed_ || queue_.size() < capacity_; })) return false;
    return push_locked(std::move(value));
  }

  // Queues `value` only when there is room now. False when full or closed.
  [[nodiscard]] bool try_send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_ || queue_.size() >= capacity_) return false;
    return push_locked(std::move(value));
  }

  // The oldest value; waits while the channel is open and empty. None once the channel is
  // closed and drained, or when stop is requested.
  std::optional<T> recv(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // As `recv`, but also gives up after `limit`.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> limit, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, stop, limit, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // The oldest value if one is queued now.
  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // Refuses further sends and wakes every waiter. Queued values stay receivable.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Closed with nothing left to receive: every later receive returns none at once.
  bool is_finished() const {
    std::lock_guard lock(mutex_);
    return closed_ && queue_.empty();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  bool push_locked(T&& value) {
    if (closed_) return false;
    queue_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }

  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    changed_.notify_all();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> queue_;
  bool closed_ = false;
};

// An unbounded channel: `send` never waits, it fails only once the channel is closed.
template <typename T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  [[nodiscard]] bool send(T value) { return inner_.try_send(std::move(value)); }
  std::optional<T> recv(std::stop_token stop = {}) { return inner_.recv(std::move(stop)); }
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> limit, std::stop_token stop = {}) {
    return inner_.recv_for(limit, std::move(stop));
  }
  std::optional<T> try_recv() { return inner_.try_recv(); }
  void close() { inner_.close(); }
  bool is_closed() const { return inner_.is_closed(); }
  bool is_finished() const { return inner_.is_finished(); }
  std::size_t size() const { return inner_.size(); }

 private:
  BoundedChannel<T> inner_{std::numeric_limits<std::size_t>::max()};
};

}  // namespace corvane::runtime
