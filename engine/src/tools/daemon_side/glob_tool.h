#pragma once
// The glob pattern language of the file tools and the `glob` tool, which lists the files of
// the working directory whose shown path matches a pattern, newest first.

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/action_outcome.h"

namespace corvane::tools::daemon_side {

// The anchored regular expression for a glob pattern, taken code point by code point:
// "**/" matches zero or more whole folders, "**" any characters ("/" included), "*" any run
// inside one path segment, "?" one character other than "/"; each of $ ( ) + . [ \ ] ^ { | }
// matches itself (there are no classes, braces or negation); everything else is itself.
std::string glob_to_regex(std::string_view pattern);

// The `glob` tool. Parameters: "pattern" (else "glob"), "max" (default 200). Walks the working
// directory (or tests it alone when it is a regular file) with the walk's file budget, and
// answers with the matching shown paths, newest modification time first (equal times in walk
// order), one a line; more than "max" adds "\n… (truncated at {max} files)"; the whole is cut
// to 6,000 characters. Failures are texts too: "glob needs a \"pattern\" (e.g. \"**/*.rs\").",
// "glob: bad pattern: {library text}", "no files match `{pattern}`".
// `glob_tool_outcome` says too whether it failed (the needs and bad-pattern texts); no match is
// an answer, not a failure.
ActionOutcome glob_tool_outcome(std::string_view working_directory, const json::Value& params);
std::string glob_tool(std::string_view working_directory, const json::Value& params);

}  // namespace corvane::tools::daemon_side
