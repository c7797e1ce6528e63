#pragma once
// Two classifiers of what the model writes. The refusal detector recognises a reply in which
// the model claims it cannot act by itself (cannot run or reach things, asks the user to run
// the code or paste its output, can only describe the steps) although the engine gives it
// tools. The grant-request detector recognises a question asking the user for permission to
// use files, tools, workers or the shell, which the engine's own gates decide instead.
//
// The refusal patterns are compiled once, on first use, into one set searched in a single
// pass; afterwards any thread may search at the same time. Both functions are pure.

#include <string_view>

namespace corvane::agent::model_step {

// True when one of the refusal patterns matches anywhere in the text (case-insensitive).
bool refusal_set_matches(std::string_view text);

// True when the lower-cased text holds one of the permission words ("grant", "permission",
// "approve", "authorize", "authorise", "allow", "enable", "access to") and one of the
// resource words ("worker", "file.create", "file.edit", "file.read", " file", "files",
// "filesystem", "file system", "director", "folder", "tool", "shell", "write access").
bool is_permission_request(std::string_view text);

}  // namespace corvane::agent::model_step
