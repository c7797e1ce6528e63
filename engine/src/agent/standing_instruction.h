#pragma once
// Whether a request is a standing instruction ("always use tabs", "never commit secrets"): the
// learning at the end of a run records such a request as an instruction the memory can mine
// into a behaviour pattern. Pure; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::agent {

inline constexpr std::size_t kStandingInstructionChars = 120;

// The trimmed text when, ASCII lower-cased, it begins with one of the 18 instruction openers
// ("add ", "always ", "use ", …, "make sure", "don't ", "do not ") and has at most 120
// characters; none otherwise. An opener ending in a blank needs more text after it.
std::optional<std::string> standing_instruction(std::string_view text);

}  // namespace corvane::agent
