#include "skills/block_yaml.h"

#include <array>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::skills {
namespace {

constexpr std::size_t kIndent = 2;

// Words that YAML 1.1 or 1.2 readers take for null, a boolean or a special number.
constexpr std::array<std::string_view, 14> kReservedWords = {
    "~", "null", "true", "false", "yes", "no", "y", "n", "on", "off", ".inf", ".nan", "=", "<<"};

bool is_reserved_word(std::string_view text) {
  if (text.size() > 5) return false;  // none is longer than "false" or "+.inf"
  std::string lowered = to_lower_ascii(text);
  if (!lowered.empty() && (lowered[0] == '+' || lowered[0] == '-')) {
    if (lowered.substr(1) == ".inf") return true;
  }
  for (auto word : kReservedWords) {
    if (lowered == word) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Numbers, dates and times all begin with a digit, or a sign or dot before one.
bool looks_numeric(std::string_view text) {
  if (is_digit(text[0])) return true;
  if (text.size() > 1 && (text[0] == '+' || text[0] == '-' || text[0] == '.')) {
    return is_digit(text[1]) || text[1] == '.';
  }
  return false;
}

// Characters that only a double-quoted string may carry: C0 controls other than tab and line
// feed, DEL, and the code points YAML 1.1 reads as line breaks or a byte-order mark.
bool needs_escape(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 ||
         c == 0x2029 || c == 0xFEFF;
}

// Whether the valid UTF-8 `text` holds a character `needs_escape` marks, read from its bytes
// (every front matter string passes here, and most are ASCII): the ASCII ones, U+0080-U+009F
// (0xC2 0x80-0x9F), U+2028 and U+2029 (0xE2 0x80 0xA8-0xA9), U+FEFF (0xEF 0xBB 0xBF).
bool holds_escaped_char(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned lead = byte(i);
    if (lead < 0x80) {
      if (needs_escape(lead)) return true;
    } else if ((lead == 0xC2 && byte(i + 1) < 0xA0) ||
               (lead == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) ||
               (lead == 0xEF && byte(i + 1) == 0xBB && byte(i + 2) == 0xBF)) {
      return true;
    }
  }
  return false;
}

bool can_be_plain(std::string_view text) {
  if (text.empty() || is_reserved_word(text) || looks_numeric(text)) return false;
  constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(text.front()) != std::string_view::npos) return false;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
  if (text.find('\t') != std::string_view::npos || text.find('\n') != std::string_view::npos) return false;
  return text.find(": ") == std::string_view::npos && text.find(" #") == std::string_view::npos;
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : collect_chars(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (needs_escape(c)) {
          out += c <= 0xFF ? fmt::format("\\x{:02X}", static_cast<unsigned>(c))
                           : fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
          append_utf8(out, c);
        }
    }
  }
  return out + "\"";
}

// "|" with an indentation indicator when the first line begins with a blank or is empty (the
// reader could not find the indentation otherwise) and the chomping that keeps exactly the
// final line feeds the text has; then each line at `indent`, empty lines left empty.
std::string literal_block(std::string_view text, std::size_t indent) {
  std::size_t final_feeds = 0;
  while (final_feeds < text.size() && text[text.size() - 1 - final_feeds] == '\n') ++final_feeds;
  std::string out = "|";
  if (text.front() == ' ' || text.front() == '\n') out += std::to_string(kIndent);
  // A text of line feeds only has no content line for clipping to keep a feed after.
  out += final_feeds == 0 ? "-" : (final_feeds == 1 && final_feeds < text.size()) ? "" : "+";
  out += '\n';
  std::string_view content = final_feeds == 0 ? text : text.substr(0, text.size() - 1);
  const std::string margin(indent, ' ');
  std::size_t start = 0;
  while (true) {
    std::size_t end = content.find('\n', start);
    std::string_view line = content.substr(start, end == std::string_view::npos ? content.npos : end - start);
    if (!line.empty()) {
      out += margin;
      out += line;
    }
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out.pop_back();  // the caller ends the value's line
  return out;
}

Result<std::string> string_scalar(const std::string& text, std::string_view key, std::size_t indent) {
  if (!is_valid_utf8(text)) return fail(EngineError::serialization(fmt::format("`{}` is not valid UTF-8", key)));
  if (holds_escaped_char(text)) return double_quoted(text);
  if (text.find('\n') != std::string::npos) return literal_block(text, indent);
  if (can_be_plain(text)) return text;
  return single_quoted(text);
}

Result<std::string> scalar(const json::Value& value, std::string_view key, std::size_t indent) {
  switch (value.type()) {
    case json::Value::value_t::null: return std::string("null");
    case json::Value::value_t::boolean: return std::string(value.get<bool>() ? "true" : "false");
    case json::Value::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case json::Value::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case json::Value::value_t::string: return string_scalar(value.get_ref<const std::string&>(), key, indent);
    default: return fail(EngineError::serialization(fmt::format("`{}` cannot be written as YAML", key)));
  }
}

Result<void> write_sequence(std::string& out, const json::Value& list, std::string_view key, std::size_t indent);
Result<void> write_mapping(std::string& out, const json::Value& map, std::size_t indent, bool first_inline);

// What follows "key:" or "-": a scalar or empty collection on the same line, a mapping below
// (or, after "-", begun on the same line), a sequence below at `sequence_indent`.
Result<void> write_value(std::string& out, const json::Value& value, std::string_view key, std::size_t indent,
                         std::size_t sequence_indent, bool after_dash) {
  if (value.is_object() && !value.empty()) {
    if (after_dash) {
      out += ' ';
      return write_mapping(out, value, indent, true);
    }
    out += '\n';
    return write_mapping(out, value, indent, false);
  }
  if (value.is_array() && !value.empty()) {
    out += '\n';
    return write_sequence(out, value, key, sequence_indent);
  }
  if (value.is_object() || value.is_array()) {
    out += value.is_object() ? " {}\n" : " []\n";
    return {};
  }
  auto text = scalar(value, key, indent);
  if (!text) return fail(text.error());
  out += ' ';
  out += *text;
  out += '\n';
  return {};
}

Result<void> write_sequence(std::string& out, const json::Value& list, std::string_view key, std::size_t indent) {
  for (const auto& item : list) {
    out.append(indent, ' ');
    out += '-';
    if (auto written = write_value(out, item, key, indent + kIndent, indent + kIndent, true); !written) return written;
  }
  return {};
}

// A key is a one-line scalar: plain, or single-quoted like a value that could not be plain.
Result<std::string> key_scalar(const std::string& key) {
  if (!is_valid_utf8(key)) return fail(EngineError::serialization(fmt::format("a key `{}` is not valid UTF-8", key)));
  if (holds_escaped_char(key) || key.find('\n') != std::string::npos) {
    return fail(EngineError::serialization(fmt::format("a key `{}` holds a control character", key)));
  }
  return can_be_plain(key) ? key : single_quoted(key);
}

Result<void> write_mapping(std::string& out, const json::Value& map, std::size_t indent, bool first_inline) {
  bool first = true;
  for (const auto& [key, value] : map.items()) {
    if (!(first && first_inline)) out.append(indent, ' ');
    first = false;
    auto written_key = key_scalar(key);
    if (!written_key) return fail(written_key.error());
    out += *written_key;
    out += ':';
    if (auto written = write_value(out, value, key, indent + kIndent, indent, false); !written) return written;
  }
  return {};
}

}  // namespace

Result<std::string> to_block_yaml(const json::Value& tree) {
  if (!tree.is_object()) return fail(EngineError::serialization("the front matter must be a mapping"));
  std::string out;
  if (tree.empty()) return std::string("{}\n");
  if (auto written = write_mapping(out, tree, 0, false); !written) return fail(written.error());
  return out;
}

}  // namespace corvane::skills
