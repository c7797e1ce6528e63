#pragma once
// How a caller stops a model stream it started: it keeps a `CancelSource` and hands the
// client a `CancelSignal`. Cancelling is one-way and sticky. A client that watches the
// signal keeps its copy in the stream's producer and lets go of it when the producer ends;
// one that does not watch lets go at once (`release`). The source can tell how many signals
// are still held, so a caller (or a test) can see that a client let go.
//
// Both are cheap handles on one shared state; every member is safe from any thread.

#include <memory>
#include <stop_token>

namespace corvane::llm {

namespace detail {
struct CancelState {
  std::stop_source source;
};
}  // namespace detail

class CancelSignal {
 public:
  // A signal that is never cancelled.
  CancelSignal() = default;

  bool is_cancelled() const { return state_ && state_->source.stop_requested(); }
  // Fires when the stream is cancelled; usable with every wait that takes a stop token.
  std::stop_token token() const { return state_ ? state_->source.get_token() : std::stop_token(); }
  // Lets go of the shared state; the signal then reads as never cancelled.
  void release() { state_.reset(); }

 private:
  friend class CancelSource;
  explicit CancelSignal(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

class CancelSource {
 public:
  CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

  void cancel() { state_->source.request_stop(); }
  bool is_cancelled() const { return state_->source.stop_requested(); }
  CancelSignal signal() const { return CancelSignal(state_); }
  // Signals made by this source that are still held somewhere (copies of the source count
  // too: keep one source per stream).
  long signal_holders() const { return state_.use_count() - 1; }

 private:
  std::shared_ptr<detail::CancelState> state_;
};

}  // namespace corvane::llm
