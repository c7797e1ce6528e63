#pragma once
// What turn intake hands a turn to: the served-turn driver, built once at boot.
//
// `handle_turn` runs one whole turn on the calling thread (the turn's task) and reports
// everything the user sees through the frame sink; intake waits for it and ignores how it
// ends. Implementations are shared by every turn and must be safe to call from many turn
// tasks at once.

#include <memory>
#include <stop_token>
#include <string>

#include "link/frame_sink.h"
#include "runtime/watch.h"

namespace corvane::link {

// Becomes true when the broker cancels the turn (or the engine stops it).
using CancelSignal = runtime::Watch<bool>;

// The handler's read-only view of a turn's cancel signal. Cheap to copy; safe from any thread.
class CancelReceiver {
 public:
  explicit CancelReceiver(std::shared_ptr<CancelSignal> signal) : signal_(std::move(signal)) {}

  bool cancelled() const { return signal_->get(); }

  // Waits until the turn is cancelled; false when the signal closes (a newer turn took the
  // same id) or stop is requested first.
  bool wait_cancelled(std::stop_token stop = {}) const {
    auto value = signal_->wait_until_value([](bool cancelled) { return cancelled; }, std::move(stop));
    return value.value_or(false);
  }

 private:
  std::shared_ptr<CancelSignal> signal_;
};

class TurnHandler {
 public:
  virtual ~TurnHandler() = default;

  // `config_id` may be empty (the default configuration); `text` already holds the
  // attachment note. The sink may be kept by work the turn starts; the turn's frames end
  // when the last reference is gone.
  virtual void handle_turn(const std::string& turn_id, const std::string& config_id, const std::string& text,
                           const std::string& thread_id, std::shared_ptr<FrameSink> sink,
                           CancelReceiver cancel) = 0;
};

}  // namespace corvane::link
