/*
 * Finds the end of a tag by jumping from one ">" to the next, accepting it only if no quote opens
 * before it, and otherwise resuming after the matching quote.
 */
#include "core/markup_tag.h"

#include <algorithm>
#include <cstring>

namespace corvane {

// memchr over the text between quotes: pages and documents are long and mostly unquoted.
std::size_t markup_tag_close(std::string_view text, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const char* const end = text.data() + text.size();
  const char* at = text.data() + from;
  while (const auto* close = static_cast<const char*>(std::memchr(at, '>', static_cast<std::size_t>(end - at)))) {
    const char* quote = std::find_if(at, close, [](char c) { return c == '"' || c == '\''; });
    if (quote == close) return static_cast<std::size_t>(close - text.data());
    // Only the same quote character closes a value. In `a="x>y">` the first ">" lies inside the
    // quotes, so the search resumes at index 7 and returns it.
    const auto* unquote = static_cast<const char*>(std::memchr(quote + 1, *quote, static_cast<std::size_t>(end - quote - 1)));
    if (!unquote) break;
    at = unquote + 1;
  }
  return std::string_view::npos;
}

}  // namespace corvane
