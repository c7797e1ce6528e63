#pragma once
// A pause that a stop request cuts short: retry back-offs and a device task's wait action use
// it, so a stopped turn never sits out a delay. Safe from any thread.

#include <chrono>
#include <stop_token>

namespace corvane::runtime {

// Waits `delay` unless `stop` fires first; false when it was stopped (also when it already
// was before the call).
bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop);

}  // namespace corvane::runtime
