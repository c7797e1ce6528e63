#pragma once
// Reading a tool result that arrived without a status: a model daemon of an earlier release
// answers an action with its output text alone, and a mission's outcome kept by an earlier
// release is a text. This is the one place that reads a verdict from a tool's text, and it
// reads only the failure forms of the tool runtime and of the worker road: the whole output is
// one of them (each stands at the very start of the text, as the tool writes it), or a "shell"
// or "check" run closes with the line of a command the time limit ended. A command that ran to
// its end succeeded whatever its "[exit N]" line says. Words further into the text are content
// a read, a search or a command returned and never count, so a file that mentions "read error"
// reads as read. A worker's own error message that opens with none of the forms reads as Ok. What
// the text cannot tell is a file whose very first words are one of the forms; a daemon that
// sends the status has no such case. Pure functions.

#include <string_view>

#include "core/action_outcome.h"

namespace corvane::tools {

// Whether `text`, the status-less output of `tool`, is one of the tool runtime's failure forms
// (its refusals included). False for the empty text.
bool is_tool_failure_text(std::string_view tool, std::string_view text);

// The status of such a result: Denied for the runtime's refusals (a text that begins
// "denied: "), Failed for its other failure forms, else Ok.
ActionStatus statusless_result_status(std::string_view tool, std::string_view text);

}  // namespace corvane::tools
