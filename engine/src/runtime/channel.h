#pragma once
// First-in first-out hand-over of values between tasks.
//
// `BoundedChannel<T>` holds at most `capacity` values: a sender waits while it is full (and,
// once waiting, until half of it is free), which is how a slow consumer slows its producer.
// `Channel<T>` never fills, so its send never waits. Either end may `close()` a channel: later
// sends fail, waiting senders give up, and receivers still take what is queued, then get
// none. Every wait takes a `std::stop_token` and ends (without a value) when stop is
// requested.
//
// One channel object is shared by its senders and receivers (usually through a shared_ptr);
// all members are safe to call from any thread. The channel must outlive every call on it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "runtime/ring_queue.h"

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
    if (!wait_on(room_, waiting_senders_, lock, stop, [&] { return closed_ || queue_.size() < capacity_; })) {
      return false;
    }
    return push_and_wake(lock, std::move(value));
  }

  // Queues `value` only when there is room now. False when full or closed.
  [[nodiscard]] bool try_send(T value) {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= capacity_) return false;
    return push_and_wake(lock, std::move(value));
  }

  // The oldest value; waits while the channel is open and empty. None once the channel is
  // closed and drained, or when stop is requested.
  std::optional<T> recv(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    wait_on(items_, waiting_receivers_, lock, stop, [&] { return closed_ || !queue_.empty(); });
    return pop_and_wake(lock);
  }

  // As `recv`, but also gives up after `limit`.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> limit, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!closed_ && queue_.empty()) {
      ++waiting_receivers_;
      items_.wait_for(lock, stop, limit, [&] { return closed_ || !queue_.empty(); });
      --waiting_receivers_;
    }
    return pop_and_wake(lock);
  }

  // The oldest value if one is queued now.
  std::optional<T> try_recv() {
    std::unique_lock lock(mutex_);
    return pop_and_wake(lock);
  }

  // Refuses further sends and wakes every waiter. Queued values stay receivable.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    items_.notify_all();
    room_.notify_all();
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
  // Each side waits on its own condition, and each push or pop wakes one waiter of the other
  // side, only when one is counted and after the lock is let go: a hand-over costs the one
  // wake-up it needs, and the woken thread does not run into the lock its waker still holds.
  // No wake-up is lost on a waiter that leaves: a stopped or timed-out wait still takes what it
  // waited for when it is there.
  //
  // A waiting sender is woken only once the queue is down to half its capacity, and then by
  // every pop: a producer faster than its consumer then sleeps and wakes once per half a queue
  // instead of once per value, while the consumer still has the other half to take. A receiver
  // is woken by every push, so each value is handed on as soon as it is there.
  template <typename Ready>
  bool wait_on(std::condition_variable_any& condition, std::size_t& waiting, std::unique_lock<std::mutex>& lock,
               std::stop_token& stop, Ready ready) {
    if (ready()) return true;
    ++waiting;
    bool done = condition.wait(lock, stop, ready);
    --waiting;
    return done;
  }

  bool push_and_wake(std::unique_lock<std::mutex>& lock, T&& value) {
    if (closed_) return false;
    queue_.push_back(std::move(value));
    bool wake = waiting_receivers_ > 0;
    lock.unlock();
    if (wake) items_.notify_one();
    return true;
  }

  std::optional<T> pop_and_wake(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(queue_.take_front());
    bool wake = waiting_senders_ > 0 && queue_.size() <= capacity_ / 2;
    lock.unlock();
    if (wake) room_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any items_;
  std::condition_variable_any room_;
  std::size_t waiting_receivers_ = 0;
  std::size_t waiting_senders_ = 0;
  RingQueue<T> queue_;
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
