#pragma once
// The receiving end of a streamed reply, and the task that feeds it.
//
// A stream is one bounded channel filled by one producer task. The receiver owns that task:
// dropping (or closing) the receiver closes the channel, asks the task to stop and joins it,
// so no producer outlives the reader that wanted its output and nothing runs detached. The
// producer therefore must return soon after its stop token fires; a send on the closed
// channel fails at once, which is how a producer learns that nobody reads any more.
//
// A stream that only reshapes the items of another one is pulled instead: its items are made
// from the other stream's on the reader's own thread as it asks for them (`PulledItems`),
// with no task and no channel between, so an item crosses no further thread on its way.
//
// One receiver has one owner; it may be moved between threads, not shared.

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"
#include "runtime/task_context.h"

namespace corvane::llm {

// The items of a pulled stream, made on the reader's thread from those of another stream.
template <typename T>
class PulledItems {
 public:
  using Limit = std::optional<std::chrono::steady_clock::duration>;
  virtual ~PulledItems() = default;
  // The next item; none once the stream has ended, or when `stop` fires or `limit` passes first.
  virtual std::optional<T> next(Limit limit, std::stop_token stop) = 0;
  // True once the stream has ended and every item has been taken.
  virtual bool finished() const = 0;
  // The reader gives the stream up: the source is closed.
  virtual void close() = 0;
};

template <typename T>
class StreamReceiver {
 public:
  using Channel = runtime::BoundedChannel<T>;

  StreamReceiver() = default;
  StreamReceiver(std::shared_ptr<Channel> channel, runtime::Task feeder)
      : channel_(std::move(channel)), feeder_(std::move(feeder)) {}
  explicit StreamReceiver(std::unique_ptr<PulledItems<T>> pulled) : pulled_(std::move(pulled)) {}
  StreamReceiver(StreamReceiver&& other) noexcept = default;
  StreamReceiver& operator=(StreamReceiver&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
      feeder_ = std::move(other.feeder_);
      pulled_ = std::move(other.pulled_);
    }
    return *this;
  }
  StreamReceiver(const StreamReceiver&) = delete;
  StreamReceiver& operator=(const StreamReceiver&) = delete;
  ~StreamReceiver() { close(); }

  // The next item; none once the stream has ended (or `stop` fired first).
  std::optional<T> recv(std::stop_token stop = {}) {
    if (pulled_) return pulled_->next(std::nullopt, std::move(stop));
    if (!channel_) return std::nullopt;
    return channel_->recv(std::move(stop));
  }

  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> limit, std::stop_token stop = {}) {
    if (pulled_) {
      return pulled_->next(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit), std::move(stop));
    }
    if (!channel_) return std::nullopt;
    return channel_->recv_for(limit, std::move(stop));
  }

  // True once the producer has ended and every item has been taken.
  bool is_finished() const {
    if (pulled_) return pulled_->finished();
    return !channel_ || channel_->is_finished();
  }
  // A pulled stream holds no items of its own.
  std::size_t capacity() const { return channel_ ? channel_->capacity() : 0; }

  // Gives up the stream: stops the producer and waits for it. Idempotent.
  void close() {
    if (pulled_) {
      pulled_->close();
      pulled_.reset();
    }
    if (channel_) channel_->close();
    if (feeder_.joinable()) {
      feeder_.request_stop();
      feeder_.join();
    }
    channel_.reset();
  }

 private:
  std::shared_ptr<Channel> channel_;
  runtime::Task feeder_;
  std::unique_ptr<PulledItems<T>> pulled_;
};

// Starts `produce(channel, stop)` as the named producer of a new stream of `capacity` items,
// with the caller's task context. The channel closes when `produce` returns. Internal error
// "could not start {name}: {cause}" when no thread can be had.
template <typename T, typename Produce>
Result<StreamReceiver<T>> start_stream(std::string name, std::size_t capacity, Produce produce) {
  auto channel = std::make_shared<runtime::BoundedChannel<T>>(capacity);
  try {
    auto task = runtime::spawn(name, runtime::current_task_context(),
                               [channel, produce = std::move(produce)](std::stop_token stop) mutable {
                                 produce(*channel, stop);
                                 channel->close();
                               });
    return StreamReceiver<T>(std::move(channel), std::move(task));
  } catch (const std::system_error& error) {
    return fail(EngineError::internal(fmt::format("could not start {}: {}", name, error.what())));
  }
}

}  // namespace corvane::llm
