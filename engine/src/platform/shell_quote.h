#pragma once
// Putting a value into a shell command line as one word that the shell takes literally: the
// one quoting rule of every command line the engine generates for a shell it does not start
// itself (verification commands, the daemon's shell tool). Pure.

#include <string>
#include <string_view>

namespace corvane::platform {

// The text between single quotes, each single quote inside written as '\'' ("it's" gives
// 'it'\''s'; "" gives ''). Any bytes pass through unchanged.
std::string shell_quote(std::string_view text);

}  // namespace corvane::platform
