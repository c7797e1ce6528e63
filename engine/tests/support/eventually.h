#pragma once
// Waiting in tests for something another thread will do, without sleeping a fixed time:
// the condition is checked until it holds or a generous limit passes, so a loaded machine
// only makes the test slower, never wrong.

#include <chrono>
#include <thread>

namespace corvane::testing {

inline constexpr std::chrono::seconds kGenerousLimit{10};

template <typename Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration limit = kGenerousLimit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvane::testing
