#pragma once
// The texts of the personas: each kind's root prompt and its floor block. Five kinds take their
// root prompt from a prompt document (planner and cloud planner, delegator and sub-delegator,
// sub-agent and specialist, chat, coding); the others have a short text of their own. Nothing
// substitutes placeholders in them: they are sent as they stand. Pure; the views point into
// constants of the program.

#include <string_view>

#include "roles/prompts/personas.h"

namespace corvane::roles {

// The persona's root prompt: a document's system-prompt block or a short text.
std::string_view root_prompt_for(const PersonaKind& kind);

// The plan orchestrator's action forms: one compact JSON template per action, one a line, then
// the rules line (no line feed after it). The orchestrator persona and the orchestrator loop's
// own prompt both end with them.
std::string_view orchestrator_action_forms();

// The floor line (with the kind's EXECUTION LAW) and the kind's protocol line, joined by one
// line feed.
std::string_view persona_floor_block(const PersonaKind& kind);

}  // namespace corvane::roles
