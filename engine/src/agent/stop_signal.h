#pragma once
// The stop signal of an agent run: a watched boolean whose sending side the caller of the run
// holds (`StopSender`); true asks the run to stop. The run keeps a `StopSignal` in its state
// and hands copies to nested runs and, as an `llm::CancelSignal`, to its model streams, so a
// stop request also ends a stream that is being read.
//
// Once every sender is gone, a wait for a change ends and the holder stops watching; the last
// value stays readable. A default-built signal has no sender: it never asks to stop.
//
// Both are cheap handles on one shared state; every member is safe from any thread. A
// `StopSignal` remembers the last version it has seen, so each copy waits for changes after
// its own last look.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "llm/cancel_signal.h"
#include "runtime/watch.h"

namespace corvane::agent {

namespace detail {
struct StopState {
  StopState() : value(false) {}
  runtime::Watch<bool> value;
  // Cancelled the first time the value becomes true; never un-cancelled.
  llm::CancelSource cancel;
};
}  // namespace detail

class StopSignal {
 public:
  StopSignal() = default;

  // The current value: true when the run is asked to stop.
  bool stop_requested() const;
  // Waits for the next change after this copy's last look and returns the new value; none
  // when every sender is gone (or never existed) or `stop` fires first.
  std::optional<bool> wait_changed(std::stop_token stop = {});
  // What a model stream watches: cancelled once the run is asked to stop.
  llm::CancelSignal model_cancel() const;

 private:
  friend class StopSender;
  explicit StopSignal(std::shared_ptr<detail::StopState> state);
  std::shared_ptr<detail::StopState> state_;
  std::uint64_t seen_ = 0;
};

class StopSender {
 public:
  StopSender();
  // Closing the last sender ends every wait for a change.
  ~StopSender();
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) noexcept = default;

  // Sets the value; true also cancels the model streams of the run.
  void set(bool stop);
  void request_stop() { set(true); }
  StopSignal signal() const;

 private:
  std::shared_ptr<detail::StopState> state_;
};

}  // namespace corvane::agent
