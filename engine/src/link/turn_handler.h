#pragma once
// What turn intake hands a turn to: the served-turn driver (serve/turn/turn_driver.h), built once
// at boot by `build_turn_handler` (serve/boot/agent_phase.cpp).
//
// `handle_turn` runs one whole turn on the calling thread (the turn's task) and reports
// everything the user sees through the frame sink; intake waits for it and ignores how it
// ends. Implementations are shared by every turn and must be safe to call from many turn
// tasks at once.

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "link/frame_sink.h"

namespace corvane::link {

// Becomes true when the broker cancels the turn (or the engine stops it), and stays true.
// Closed when a newer turn takes the same id: a cancel set after that reaches no callback.
// Safe from any thread; shared by the turn tables and the turn.
class CancelSignal {
 public:
  explicit CancelSignal(bool cancelled) {
    if (cancelled) source_.request_stop();
  }
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Only true changes anything; callbacks on `token` run on the calling thread.
  void set(bool cancelled) {
    if (!cancelled) return;
    std::lock_guard lock(mutex_);
    if (closed_) {
      cancelled_after_close_ = true;
      return;
    }
    source_.request_stop();
  }
  bool get() const {
    std::lock_guard lock(mutex_);
    return cancelled_after_close_ || source_.stop_requested();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Stopped once the turn is cancelled, unless the signal was closed first.
  std::stop_token token() const { return source_.get_token(); }

 private:
  mutable std::mutex mutex_;
  std::stop_source source_;
  bool closed_ = false;                // guarded by mutex_
  bool cancelled_after_close_ = false;  // guarded by mutex_
};

// The handler's read-only view of a turn's cancel signal. Cheap to copy; safe from any thread.
class CancelReceiver {
 public:
  explicit CancelReceiver(std::shared_ptr<CancelSignal> signal) : signal_(std::move(signal)) {}

  bool cancelled() const { return signal_->get(); }
  // Stopped when the turn is cancelled; a `std::stop_callback` on it needs no thread to wait.
  std::stop_token token() const { return signal_->token(); }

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
