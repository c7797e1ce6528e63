#include "core/toml_text.h"

#include <fmt/format.h>

namespace corvane {
namespace {

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The index just past the string that starts at `at` (one of ", ', """ or '''); the end of
// the text when it is not closed, which the parser then reports.
std::size_t skip_string(std::string_view text, std::size_t at, std::size_t& line) {
  const char quote = text[at];
  const bool multi_line = text.substr(at, 3) == std::string(3, quote);
  std::size_t i = at + (multi_line ? 3 : 1);
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      if (!multi_line) return i;
      ++line;
    }
    if (c == '\\' && quote == '"') {
      i += 2;
      continue;
    }
    if (c == quote) {
      if (!multi_line) return i + 1;
      if (text.substr(i, 3) == std::string(3, quote)) return i + 3;
    }
    ++i;
  }
  return i;
}

}  // namespace

std::optional<std::string> toml_text_refusal(std::string_view text) {
  if (text.size() > kMaxTomlBytes) {
    return fmt::format("too large to read ({} bytes; at most {})", text.size(), kMaxTomlBytes);
  }
  std::size_t line = 1;
  std::size_t depth = 0;
  // Dots in the current run of key characters: a dotted key, or a float in a value (one dot).
  std::size_t key_dots = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_string(text, i, line);
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '.') {
      if (++key_dots >= kMaxTomlDepth) {
        return fmt::format("a key of more than {} dotted parts at line {}", kMaxTomlDepth, line);
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxTomlDepth) {
        return fmt::format("brackets nested deeper than {} at line {}", kMaxTomlDepth, line);
      }
      key_dots = 0;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
      key_dots = 0;
    } else if (!is_bare_key_char(c) && c != ' ' && c != '\t') {
      key_dots = 0;
    }
    if (c == '\n') ++line;
    ++i;
  }
  return std::nullopt;
}

Result<toml::table> parse_toml_file_text(std::string_view text, std::string_view file_name,
                                         EngineError (*error_of)(std::string)) {
  if (auto refusal = toml_text_refusal(text)) return fail(error_of(fmt::format("{}: {}", file_name, *refusal)));
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const toml::source_position at = error.source().begin;
    return fail(error_of(fmt::format("{}: {} at line {} column {}", file_name, error.description(), at.line, at.column)));
  }
}

}  // namespace corvane
