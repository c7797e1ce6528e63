#pragma once
// Glob patterns of grants and plan grants: "*" matches any run of characters (none
// included), "?" exactly one character, anything else itself; case-sensitive, over Unicode
// characters, and the whole text must be consumed. No escapes, no classes. Patterns come
// from planner models, so matching runs in O(pattern × text) time whatever the pattern.
// Pure; safe from any thread.

#include <string_view>

namespace corvane::invocation::grant {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace corvane::invocation::grant
