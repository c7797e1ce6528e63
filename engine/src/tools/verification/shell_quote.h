#pragma once
// Environment assignments in front of generated verification command lines, quoted with the
// engine's one quoting rule (platform/shell_quote.h).

#include <string>
#include <string_view>

#include "platform/shell_quote.h"

namespace corvane::tools::verification {

using platform::shell_quote;

// "{name}={quoted value} ", to put an environment variable in front of a command. `name` is
// the caller's own constant, never outside input.
std::string format_env_assignment(std::string_view name, std::string_view value);

}  // namespace corvane::tools::verification
