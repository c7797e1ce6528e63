#pragma once
// Retrying a failed model call a few times with growing pauses before the driver gives up on
// a step. Model back-ends fail transiently (a daemon restarting, a provider's rate limit, a
// dropped connection), so such a failure costs a pause instead of the run. Every error is
// retried alike; only the last one reaches the caller.
//
// The retry loop runs on the caller's thread and lives for one model turn. Pauses are
// cancellable: a stop request during a pause ends the loop with the last error.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::agent::model_step {

struct RetryPolicy {
  std::uint32_t max_attempts = 3;
  // The most the pauses of one call may take in all when a failure names a longer wait than
  // its pause (a daemon's restart wait, `EngineError::retry_after`).
  std::chrono::milliseconds wait_budget{std::chrono::seconds(10)};
  // The pause after the failed attempt of this 0-based index: 200, 800, then 3200 ms.
  std::chrono::milliseconds delay_after(std::uint32_t index) const;
};

// Waits `delay` unless `stop` fires first; false when it was stopped.
using RetrySleep = std::function<bool(std::chrono::milliseconds delay, std::stop_token stop)>;
// The real, cancellable pause.
bool sleep_for_retry(std::chrono::milliseconds delay, std::stop_token stop);

// Runs `attempt` until it succeeds or `policy.max_attempts` attempts have failed. After each
// failure logs "[agent.stream_retry] attempt {n} failed ({error}); backing off {ms} ms" as a
// warning (target `corvane_engine::agent::stream_retry`) and, after the first and the second
// failure only, pauses that long: longer when the error names a longer wait before its peer
// can be tried again (`retry_after`) that still fits what is left of `wait_budget`, so the next
// try meets the peer back rather than its wait. Returns the first reply or the last error; with no attempt
// made at all, the AI error "stream retry: no attempts made".
// The start of the error a step fails with once every attempt has failed.
inline constexpr std::string_view kModelRetriesFailed = "orchestrator failed after retries";

Result<std::string> retry_model_call(const RetryPolicy& policy, const std::function<Result<std::string>()>& attempt,
                                     std::stop_token stop = {}, const RetrySleep& sleep = sleep_for_retry);

}  // namespace corvane::agent::model_step
