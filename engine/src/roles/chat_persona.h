#pragma once
// The system prompt of a persona: the persona's own text, then what the caller adds to it (an
// overlay, then the task text), each part trimmed and skipped when empty, parts separated by a
// blank line. Only the chat persona exists so far; the flow interpreter gives it a turn's
// preamble (the active template and skills) as task text. Pure; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::roles {

enum class PersonaKind : std::uint8_t { Chat = 0 };

struct PromptParts {
  std::optional<std::string> overlay;    // placed after the persona's own text
  std::optional<std::string> task_text;  // placed last
};

// The persona's own text, without anything a caller adds.
std::string_view persona_text(PersonaKind persona);

std::string assemble_system_prompt(PersonaKind persona, const PromptParts& parts = {});

}  // namespace corvane::roles
