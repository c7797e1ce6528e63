#pragma once
// The small text rules of build-fix escalation: which language a failing file is written in
// (for the research query), the first meaningful lines of an error, and the file body inside
// a model's reply. Pure functions; none fails.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::agent::gates {

// The language named in research queries, by the path's extension (the text after its last
// ".", ASCII lower-cased): "C", "C++", "C#", "Python", "JavaScript", "TypeScript", "Go",
// "Rust", "Ruby", "PHP", "SQL", "Java", "shell"; "code" for anything else or no extension.
std::string language_for_path(std::string_view path);

// The first `n` lines (split at "\n", a trailing "\r" dropped) that hold anything but white
// space, as they stand, joined by one space.
std::string first_nonblank_lines(std::string_view text, std::size_t n);

// The file body of a model's reply: trimmed; when it opens with a fence of three backticks,
// the fence and its language line go, and a closing fence at the very end goes too. A reply
// without an opening fence is only trimmed. May be empty.
std::string strip_code_fences(std::string_view reply);

}  // namespace corvane::agent::gates
