/*
 * Recognises a short text that opens like a lasting order and returns it trimmed, with its case
 * kept.
 */
#include "agent/standing_instruction.h"

#include <array>

#include "core/unicode_text.h"

namespace corvane::agent {
namespace {

// The trailing blank forces a whole word: "use tabs" matches, "user" does not.
constexpr std::array<std::string_view, 18> kOpeners = {
    "add ",     "always ", "use ",   "put ",    "set ",    "keep ",   "sign ",  "include ", "make sure",
    "ensure ",  "append ", "prefer ", "remove ", "never ", "place ", "format ", "don't ", "do not "};

}  // namespace

std::optional<std::string> standing_instruction(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty() || count_chars(trimmed) > kStandingInstructionChars) return std::nullopt;
  // Lowered only for matching, so "Always" fits "always ".
  std::string lowered = to_lower_ascii(trimmed);
  for (std::string_view opener : kOpeners) {
    if (lowered.starts_with(opener)) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace corvane::agent
