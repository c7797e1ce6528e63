/*
 * Repeats a model call until it succeeds, the attempts run out or a pause is cut short, and then
 * returns the last error. Each failure gets a delay from a fixed ladder, which a wait asked for by
 * the error can lengthen within the policy's budget. The sleep is passed in, so a caller can
 * replace it.
 */
#include "agent/model_step/stream_retry.h"

#include <optional>

#include <fmt/format.h>

#include "core/status_line.h"
#include "runtime/stoppable_sleep.h"

namespace corvane::agent::model_step {
namespace {

constexpr std::string_view kStreamRetryLog = "corvane_engine::agent::stream_retry";
// Only the first two failures are followed by a pause; after the last the loop returns.
constexpr std::uint32_t kPausedFailures = 2;

}  // namespace

std::chrono::milliseconds RetryPolicy::delay_after(std::uint32_t index) const {
  switch (index) {
    case 0:
      return std::chrono::milliseconds(200);
    case 1:
      return std::chrono::milliseconds(800);
    default:
      return std::chrono::milliseconds(3200);
  }
}

bool sleep_for_retry(std::chrono::milliseconds delay, std::stop_token stop) {
  return runtime::sleep_unless_stopped(delay, std::move(stop));
}

Result<std::string> retry_model_call(const RetryPolicy& policy, const std::function<Result<std::string>()>& attempt,
                                     std::stop_token stop, const RetrySleep& sleep) {
  std::optional<EngineError> last_error;
  std::chrono::milliseconds waited(0);
  for (std::uint32_t index = 0; index < policy.max_attempts; ++index) {
    auto reply = attempt();
    if (reply) return reply;
    last_error = reply.error();
    auto delay = policy.delay_after(index);
    // With 200 ms already counted and a budget of 5000, an asked wait of 4000 makes 4200 and is
    // used; 4900 would make 5100, so the ladder's 800 stays.
    if (const auto wait = last_error->retry_after(); wait && *wait > delay && waited + *wait <= policy.wait_budget) {
      delay = *wait;
    }
    waited += delay;
    log_warn(kStreamRetryLog, fmt::format("[agent.stream_retry] attempt {} failed ({}); backing off {} ms", index + 1,
                                     last_error->display(), delay.count()));
    if (index + 1 <= kPausedFailures) {
      // A false return ends the retries, and the caller gets the last failure, not a separate stop
      // error.
      if (!sleep(delay, stop)) break;
    }
  }
  // Reached only when `max_attempts` is 0, since any failed attempt sets `last_error`.
  if (!last_error) return tl::unexpected(EngineError::ai("stream retry: no attempts made"));
  return tl::unexpected(*last_error);
}

}  // namespace corvane::agent::model_step
