#pragma once
// Roles and personas: the built-in prompt documents that agents are given, and how a system
// prompt is cut out of such a document. This area sits on tier 7; it includes only core and
// lower tiers.
//
// A prompt document carries notes for whoever maintains it (template variables, how the
// prompt is composed) and, between two marker lines, the system prompt proper. Only the part
// between the markers is ever sent to a model. Pure functions.

#include <string>
#include <string_view>

namespace corvane::roles {

inline constexpr std::string_view kSystemPromptBegin = "░░ SYSTEM PROMPT — BEGIN ░░";
inline constexpr std::string_view kSystemPromptEnd = "░░ SYSTEM PROMPT — END ░░";

// The text after the begin marker up to the end marker (to the end of the document when the
// end marker is missing), trimmed; a document without the begin marker comes back trimmed.
std::string extract_system_prompt_block(std::string_view document);

}  // namespace corvane::roles
