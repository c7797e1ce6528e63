#pragma once
// When to try again something that keeps failing (a model that cannot be fetched, a file that
// cannot be built): not before a wait that starts at `first` and doubles with each failure up
// to `most`. A success, or a change of what the attempt depends on, starts over (`reset`).
// Callers say a failure once per wait, not once per request that finds it still failing.
//
// Not safe to share: the owner guards it with its own lock.

#include <algorithm>
#include <chrono>
#include <optional>

namespace corvane::runtime {

class RetryBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr Clock::duration kFirst = std::chrono::seconds(30);
  static constexpr Clock::duration kMost = std::chrono::minutes(10);

  explicit RetryBackoff(Clock::duration first = kFirst, Clock::duration most = kMost)
      : first_(first), most_(std::max(first, most)) {}

  // True when an attempt may be made at `now`: nothing failed since the last reset, or the
  // wait after the last failure has passed.
  bool due(Clock::time_point now) const { return !retry_at_ || now >= *retry_at_; }

  // Records a failed attempt at `now`; the wait before the next one.
  Clock::duration failed(Clock::time_point now) {
    wait_ = wait_ ? std::min(*wait_ * 2, most_) : first_;
    retry_at_ = now + *wait_;
    return *wait_;
  }

  // How long until the next attempt is due at `now` (zero when it is due).
  Clock::duration remaining(Clock::time_point now) const {
    return due(now) ? Clock::duration::zero() : *retry_at_ - now;
  }

  void reset() {
    wait_.reset();
    retry_at_.reset();
  }

 private:
  Clock::duration first_;
  Clock::duration most_;
  std::optional<Clock::duration> wait_;       // the last wait given; none since the reset
  std::optional<Clock::time_point> retry_at_;  // none since the reset
};

// How a child process that died (the local model daemon, an MCP server) is started again: the
// next attempt no sooner than a second after the first failure, doubling to a minute; a start
// that succeeds resets it. One rule for every child the engine restarts.
inline RetryBackoff child_restart_backoff() {
  return RetryBackoff(std::chrono::seconds(1), std::chrono::minutes(1));
}

}  // namespace corvane::runtime
