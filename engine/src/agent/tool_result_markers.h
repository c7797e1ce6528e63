#pragma once
// Whether a tool's result text reports a failure. Tool results are single texts, success and
// failure alike; a failure is told by fixed words in the text. Pure functions.

#include <string_view>

namespace corvane::agent {

// True when the text contains one of the failure markers anywhere ("denied:", "blocked:",
// "unknown tool", "read error", "shell error", "circuit open", … tested as plain,
// case-sensitive substrings), or begins with the opening words of a tool-runtime failure that
// carries no marker ("delete error:", "The SEARCH block ", "refused: ", "empty command",
// "grep needs a ", "glob needs a ", "rank needs a ", "no test/build command detected"). The
// opening words count only at the very start, so a successful read of a file that merely
// contains them is no failure. False for the empty text.
bool is_tool_failure_text(std::string_view text);

}  // namespace corvane::agent
