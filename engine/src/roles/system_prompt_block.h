#pragma once
// Roles and personas: the built-in prompt documents that agents are given, the personas built
// on them, and how a system prompt is cut out of such a document. This area sits on tier 7; it
// includes only its own tier and lower tiers.
//
// A prompt document carries notes for whoever maintains it (what the prompt is for, how it is
// composed) and, between two marker lines, the system prompt proper. Only the part between the
// markers is ever sent to a model. Pure functions.

#include <string_view>

namespace corvane::roles {

inline constexpr std::string_view kSystemPromptBegin = "░░ SYSTEM PROMPT — BEGIN ░░";
inline constexpr std::string_view kSystemPromptEnd = "░░ SYSTEM PROMPT — END ░░";

// The text after the begin marker up to the end marker (to the end of the document when the
// end marker is missing), trimmed of Unicode white space; a document without the begin marker
// comes back trimmed. When the end marker stands on a heading line of its own ("# ░░ …"), the
// cut is made at that line's start, so the heading's "#" is not part of the block. The result
// is a view into `document` and lives as long as it.
std::string_view extract_system_prompt_block(std::string_view document);

}  // namespace corvane::roles
