/*
 * Passes a stop request from the sender to its signals through one shared state, which holds a
 * watched boolean and a cancel source for model streams.
 */
#include "agent/stop_signal.h"

namespace corvane::agent {

StopSignal::StopSignal(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {
  // Starting at the current version makes the first wait report only changes made after this
  // signal was created.
  seen_ = state_->value.snapshot().version;
}

bool StopSignal::stop_requested() const { return state_ && state_->value.get(); }

std::optional<bool> StopSignal::wait_changed(std::stop_token stop) {
  if (!state_) return std::nullopt;
  auto next = state_->value.wait_changed(seen_, stop);
  if (!next) return std::nullopt;
  seen_ = next->version;
  return next->value;
}

llm::CancelSignal StopSignal::model_cancel() const { return state_ ? state_->cancel.signal() : llm::CancelSignal(); }

StopSender::StopSender() : state_(std::make_shared<detail::StopState>()) {}

StopSender::~StopSender() {
  // A moved-from sender has no state left, so it must not close the watch its successor now owns.
  if (state_) state_->value.close();
}

void StopSender::set(bool stop) {
  state_->value.set(stop);
  // The value is set first, so a stream ended by the cancel already finds stop_requested() true. A
  // later set(false) leaves the cancel in place.
  if (stop) state_->cancel.cancel();
}

StopSignal StopSender::signal() const { return StopSignal(state_); }

}  // namespace corvane::agent
