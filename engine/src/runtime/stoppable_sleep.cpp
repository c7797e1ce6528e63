/*
 * Sleeps on a condition variable local to the call.
 */
#include "runtime/stoppable_sleep.h"

#include <condition_variable>
#include <mutex>

namespace corvane::runtime {

bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate never holds, so `wait_for` returns false on timeout and stop alike; the token
  // tells them apart.
  return !wake.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

}  // namespace corvane::runtime
