#pragma once
// The model's questions (a clarify action). Questions that only ask for tool access are
// answered by the engine itself, since permission is decided by the engine's gate and never in
// chat; real questions go to the user through the context's question asker. The answers reach
// the model as one nudge on its next turn.
//
// Runs on the run's own step; it waits for the asker as long as the asker takes.

#include <stop_token>
#include <string>
#include <vector>

#include "agent/terminal_reason.h"

namespace corvane::agent {
struct AgentToolContext;
struct RunState;
}  // namespace corvane::agent

namespace corvane::agent::actions {

// Whether the step may carry the questions out: at least one question, and either a question
// asker or only grant requests. Otherwise the reply counts as having no action.
bool clarify_admitted(const AgentToolContext& context, const std::vector<std::string>& questions);

// Grant requests get Status("clarify_guard", …) and the read-only or already-granted text;
// real questions are asked all at once and answered "Q: …\nA: …" ("(skipped)" for a missing or
// empty answer). One `Clarify` nudge; always Continue.
StepOutcome answer_clarify(const AgentToolContext& context, RunState& state, const std::vector<std::string>& questions,
                           std::stop_token stop = {});

}  // namespace corvane::agent::actions
