#pragma once
// One sender, many receivers, each receiver seeing every value sent after it subscribed.
//
// The channel keeps the last `capacity` values in a ring and never waits to send: a receiver
// that falls more than `capacity` values behind loses the oldest ones, and its next receive
// reports how many it missed. Sending with no receiver drops the value.
//
// `Broadcast<T>` is the sending end; closing it (or destroying it) lets receivers drain what
// is left and then get none. Each `Receiver` is used by one task at a time; the sender and
// different receivers may be used from different threads at once. Receivers keep the shared
// ring alive on their own, so they may outlive the sender; a moved-from receiver must not be
// used again. `T` must be copyable.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace corvane::runtime {

template <typename T>
class Broadcast {
  struct Ring {
    explicit Ring(std::size_t capacity) : capacity(capacity) {}
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable_any sent;
    std::deque<T> values;
    std::uint64_t first_seq = 0;  // sequence number of values.front()
    std::uint64_t next_seq = 0;   // sequence number the next sent value gets
    std::size_t receivers = 0;
    bool closed = false;
  };

 public:
  // A received value, with how many values this receiver lost just before it.
  struct Delivery {
    T value;
    std::uint64_t missed = 0;
  };

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : ring_(std::move(other.ring_)), cursor_(other.cursor_) {}
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        detach();
        ring_ = std::move(other.ring_);
        cursor_ = other.cursor_;
      }
      return *this;
    }
    ~Receiver() { detach(); }

    // The next value; waits while none is there. None once the sender closed and this
    // receiver has seen everything, or when stop is requested.
    std::optional<Delivery> recv(std::stop_token stop = {}) {
      std::unique_lock lock(ring_->mutex);
      ring_->sent.wait(lock, stop, [&] { return ready_locked(); });
      return take_locked();
    }

    // As `recv`, but also gives up after `limit`.
    template <typename Rep, typename Period>
    std::optional<Delivery> recv_for(std::chrono::duration<Rep, Period> limit, std::stop_token stop = {}) {
      std::unique_lock lock(ring_->mutex);
      ring_->sent.wait_for(lock, stop, limit, [&] { return ready_locked(); });
      return take_locked();
    }

    std::optional<Delivery> try_recv() {
      std::lock_guard lock(ring_->mutex);
      return take_locked();
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<Ring> ring, std::uint64_t cursor) : ring_(std::move(ring)), cursor_(cursor) {}

    void detach() {
      // The ring may die with this receiver, so let go of it only after unlocking its mutex.
      std::shared_ptr<Ring> ring = std::move(ring_);
      if (!ring) return;
      std::lock_guard lock(ring->mutex);
      --ring->receivers;
    }

    bool ready_locked() const { return ring_->closed || cursor_ < ring_->next_seq; }

    std::optional<Delivery> take_locked() {
      if (cursor_ >= ring_->next_seq) return std::nullopt;
      std::uint64_t missed = 0;
      if (cursor_ < ring_->first_seq) {
        missed = ring_->first_seq - cursor_;
        cursor_ = ring_->first_seq;
      }
      Delivery delivery{ring_->values[static_cast<std::size_t>(cursor_ - ring_->first_seq)], missed};
      ++cursor_;
      return delivery;
    }

    std::shared_ptr<Ring> ring_;
    std::uint64_t cursor_;
  };

  // `capacity` of 0 is taken as 1.
  explicit Broadcast(std::size_t capacity) : ring_(std::make_shared<Ring>(capacity == 0 ? 1 : capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  // A receiver of the values sent from now on.
  Receiver subscribe() {
    std::lock_guard lock(ring_->mutex);
    ++ring_->receivers;
    return Receiver(ring_, ring_->next_seq);
  }

  // Publishes `value` to the receivers that exist now and returns how many there are.
  // Never waits; a value sent with no receiver, or after close, is dropped (returns 0).
  std::size_t send(T value) {
    std::size_t receivers = 0;
    {
      std::lock_guard lock(ring_->mutex);
      // Nobody could ever read it: receivers that subscribe later start after it.
      if (ring_->closed || ring_->receivers == 0) return 0;
      ring_->values.push_back(std::move(value));
      ++ring_->next_seq;
      if (ring_->values.size() > ring_->capacity) {
        ring_->values.pop_front();
        ++ring_->first_seq;
      }
      receivers = ring_->receivers;
    }
    ring_->sent.notify_all();
    return receivers;
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(ring_->mutex);
    return ring_->receivers;
  }

  void close() {
    {
      std::lock_guard lock(ring_->mutex);
      ring_->closed = true;
    }
    ring_->sent.notify_all();
  }

 private:
  std::shared_ptr<Ring> ring_;
};

}  // namespace corvane::runtime
