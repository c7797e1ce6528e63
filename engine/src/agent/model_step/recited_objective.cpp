/*
 * Builds one message that repeats the seed's first user message, cut to a fixed length, with the
 * number of turns left. It searches only the seed, so user texts added later as events do not
 * change the objective.
 */
#include "agent/model_step/recited_objective.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/event_log.h"
#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::agent::model_step {

std::optional<threads::ChatMessage> recite_objective(const EventLog& log, std::uint32_t model_turns) {
  if (model_turns <= 1 || !env_switch_on("CORVANE_RECITE")) return std::nullopt;
  const auto first_user = std::find_if(log.seed.begin(), log.seed.end(),
                                       [](const threads::ChatMessage& message) { return message.role == "user"; });
  if (first_user == log.seed.end()) return std::nullopt;
  // Compared first because the subtraction is unsigned: 10 turns leave 18, while 30 would wrap to
  // a huge number instead of giving 0.
  const std::uint32_t left = model_turns >= kRecitedTurnBudget ? 0 : kRecitedTurnBudget - model_turns;
  return new_chat_message(
      "user", fmt::format("[OBJECTIVE — re-anchored] {}\n[~{} step(s) left; keep every action aligned to the objective "
                          "and finish once it is met]",
                          take_chars(first_user->content, kRecitedObjectiveChars), left));
}

}  // namespace corvane::agent::model_step
