#pragma once
// Putting a value into a shell command line as one word that the shell takes literally:
// the only quoting rule of the engine's generated command lines.

#include <string>
#include <string_view>

namespace corvane::tools::verification {

// The text between single quotes, each single quote inside written as '\'' ("it's" gives
// 'it'\''s'). Any bytes pass through unchanged.
std::string shell_quote(std::string_view text);

// "{name}={quoted value} ", to put an environment variable in front of a command. `name` is
// the caller's own constant, never outside input.
std::string format_env_assignment(std::string_view name, std::string_view value);

}  // namespace corvane::tools::verification
