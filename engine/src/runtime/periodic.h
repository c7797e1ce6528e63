#pragma once
// Interval work on a timer thread of its own: memory saves, sweeps, heartbeats.
//
// After `start`, the work runs one period later and then once per period, timed from the
// schedule rather than from when the last run ended; runs that fell behind (because the work
// took longer than a period) are caught up back to back. A period of zero means the default
// given at construction, so a setting read as 0 needs no special case at the caller.
//
// `stop` (and destruction) wakes the timer at once, requests stop from a run in progress and
// waits for it to return. An exception from the work ends the timer and is logged. The
// default period must be positive. The owner calls start and stop; `period` and `runs` may
// be read from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "runtime/spawn.h"
#include "runtime/task_context.h"

namespace corvane::runtime {

class Periodic {
 public:
  using Duration = std::chrono::steady_clock::duration;
  enum class FirstRun { AfterPeriod, AtOnce };

  Periodic(std::string name, Duration default_period);
  ~Periodic();
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

  // Starts the timer with `period` (zero: the default) and `context` installed for the work.
  // Starting a running timer restarts it with the new period and work.
  void start(Duration period, TaskContext context, std::function<void(std::stop_token)> work,
             FirstRun first = FirstRun::AfterPeriod);
  void stop();

  // The period in effect (the default until started).
  Duration period() const;
  // How many times the work has run since the last start.
  std::uint64_t runs() const { return runs_.load(); }

 private:
  void loop(std::stop_token stop, Duration period, FirstRun first, const std::function<void(std::stop_token)>& work);

  const std::string name_;
  const Duration default_period_;
  std::atomic<Duration::rep> period_;
  std::atomic<std::uint64_t> runs_ = 0;
  Task task_;
};

}  // namespace corvane::runtime
