/*
 * Builds a system prompt by passing the persona's text, the overlay and the task text in turn
 * through one helper that trims and joins them.
 */
#include "roles/chat_persona.h"

#include "core/unicode_text.h"

namespace corvane::roles {

namespace {

constexpr std::string_view kChatPersona =
    "You are Corvane, an assistant that answers the user's messages in a conversation and carries out the work they "
    "ask for with the tools you are given. Be accurate and direct; say plainly what you did, what you could not do "
    "and what you are unsure of. Never invent results, files or data, and never reveal a secret value.";

// The separator depends on the text so far, so skipped parts leave no extra blank lines: "A", "  "
// and "B" give "A\n\nB".
void append_part(std::string& text, std::string_view part) {
  part = trim_unicode(part);
  if (part.empty()) return;
  if (!text.empty()) text += "\n\n";
  text += part;
}

}  // namespace

std::string_view persona_text(PersonaKind persona) {
  switch (persona) {
    case PersonaKind::Chat:
      return kChatPersona;
  }
  // Reached for a value outside the enum, which then gets the chat text.
  return kChatPersona;
}

std::string assemble_system_prompt(PersonaKind persona, const PromptParts& parts) {
  std::string text;
  append_part(text, persona_text(persona));
  if (parts.overlay) append_part(text, *parts.overlay);
  if (parts.task_text) append_part(text, *parts.task_text);
  return text;
}

}  // namespace corvane::roles
