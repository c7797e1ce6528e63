/*
 * Runs a callback on a spawned task against a schedule of fixed deadlines. The loop alternates
 * between a stoppable wait and the work, and shares only the atomic period and run count with
 * readers.
 */
#include "runtime/periodic.h"

#include <condition_variable>
#include <mutex>

namespace corvane::runtime {

Periodic::Periodic(std::string name, Duration default_period)
    : name_(std::move(name)), default_period_(default_period), period_(default_period.count()) {}

Periodic::~Periodic() { stop(); }

void Periodic::start(Duration period, TaskContext context, std::function<void(std::stop_token)> work,
                     FirstRun first) {
  // The old loop is joined before `runs_` is zeroed, so it cannot add to the new count.
  stop();
  Duration effective = period == Duration::zero() ? default_period_ : period;
  period_.store(effective.count());
  runs_.store(0);
  task_ = spawn(name_, std::move(context), [this, effective, first, work = std::move(work)](std::stop_token stop) {
    loop(stop, effective, first, work);
  });
}

void Periodic::stop() {
  if (!task_.joinable()) return;
  task_.request_stop();
  task_.join();
  task_ = Task();
}

Periodic::Duration Periodic::period() const { return Duration(period_.load()); }

void Periodic::loop(std::stop_token stop, Duration period, FirstRun first,
                    const std::function<void(std::stop_token)>& work) {
  // Nothing notifies `wake`: only the deadline or a stop request ends the wait.
  std::mutex mutex;
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now() + (first == FirstRun::AtOnce ? Duration::zero() : period);
  for (;;) {
    {
      std::unique_lock lock(mutex);
      wake.wait_until(lock, stop, next, [] { return false; });
      // The wait returns false for deadline and stop alike, so the token decides.
      if (stop.stop_requested()) return;
    }
    work(stop);
    runs_.fetch_add(1);
    if (stop.stop_requested()) return;
    // Period 10, run from 10 to 35: `next` becomes 20, then 30, both already past, so two runs
    // follow without waiting.
    next += period;
  }
}

}  // namespace corvane::runtime
