#pragma once
// The first half of one driver step: everything up to the model's reply. The abort check, the
// prompt rebuilt from the run's log (with compaction), the recited objective, the model-call
// trace, one governor permit held across every retry, and the grammar-constrained JSON call on
// the routing client. A reply is logged as an `Agent` event and counted; its thought, when it
// has one, goes to the user as Status("thinking", …).
//
// Runs on the run's own step; blocks on the governor and the model.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/model_step/stream_retry.h"
#include "agent/terminal_reason.h"
#include "threads/thread_records.h"

namespace corvane::agent {
struct AgentToolContext;
struct EventLog;
struct RunState;
}  // namespace corvane::agent

namespace corvane::agent::model_step {

// How many model turns a run is told it has when the objective is recited.
inline constexpr std::uint32_t kRecitedTurnBudget = 28;
inline constexpr std::size_t kRecitedObjectiveChars = 600;

// The re-anchoring message for a run that has taken `model_turns` turns: none on the first and
// second turn, none when `CORVANE_RECITE` is exactly "0", none without a user message among the
// seed; otherwise a user message "[OBJECTIVE — re-anchored] {first 600 characters of the first
// user message}\n[~{28 − turns, at least 0} step(s) left; …]".
std::optional<threads::ChatMessage> recite_objective(const EventLog& log, std::uint32_t model_turns);

// The reply text, or the outcome that ends the step before any action: Finished(user_abort)
// when the run was asked to stop, Failed("orchestrator failed after retries: …") when the
// model call failed three times (the log is then unchanged).
inline constexpr std::string_view kModelRetriesFailed = "orchestrator failed after retries";

using ModelTurnResult = std::variant<std::string, StepOutcome>;

ModelTurnResult take_model_turn(AgentToolContext& context, std::string_view system_prompt, RunState& state,
                                const RetrySleep& sleep = sleep_for_retry);

}  // namespace corvane::agent::model_step
