#pragma once
// Re-anchoring a long run on its objective: after a few model turns the model is shown the
// task it was given once more, with a rough count of the steps it has left, so a run that has
// wandered through many tool results comes back to what was asked.

#include <cstdint>
#include <optional>

#include "threads/thread_records.h"

namespace corvane::agent {
struct EventLog;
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

}  // namespace corvane::agent::model_step
