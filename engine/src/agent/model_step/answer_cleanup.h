#pragma once
// Keeping the user-facing answer in prose: `strip_answer_markup` drops fenced code blocks and
// lines that start like JSON from a model-written answer, and `review_note` turns a
// reviewer's guidance (prose, a bare JSON object, or one in a code fence) into one short line
// for the user. Pure functions.

#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace corvane::agent::model_step {

// Fence lines and everything between them, and lines starting with "[", "]", "{" or "}"
// (after leading white space), are dropped; a run of blank lines becomes one; the result is
// trimmed. An unclosed fence drops the rest.
std::string strip_answer_markup(std::string_view answer);

// One line of at most 200 characters (plus "…"): the "guidance" string of a JSON object in
// the text, else its "issues", else its "missing" strings; otherwise the text with fences,
// quotes, brackets and colons blanked out. May be empty.
std::string review_note(std::string_view guidance);

// White space collapsed to single blanks, cut to 200 characters plus "…".
std::string collapse_and_cap(std::string_view text);

// The string elements of a JSON array joined with "; "; other elements skipped.
std::string join_string_items(const json::Value& array);

}  // namespace corvane::agent::model_step
