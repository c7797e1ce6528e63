#include "core/json_parser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text_position.h"
#include "core/unicode_text.h"

namespace corvane::json::detail {
namespace {

// How far the reader bends: a document reader is strict; a reader of a value embedded in
// other text (a model's reply) ignores what follows it and lets a repeated key win.
struct ReadMode {
  bool whole_document = true;
  bool last_key_wins = false;
};

// A reader that refuses everything RFC 8259 refuses plus (in document mode) duplicate keys,
// and nesting deeper than kMaxDepth, reporting "{what} at line {l} column {c}" like the
// readers of our peers.
template <typename J>
class Reader {
 public:
  Reader(std::string_view text, ReadMode mode, size_t start = 0) : text_(text), pos_(start), mode_(mode) {}

  Result<J> document() {
    skip_space();
    J value;
    if (!read_value(value, 0)) return failure();
    if (!mode_.whole_document) return value;
    skip_space();
    if (pos_ < text_.size()) {
      ++pos_;
      error_ = "trailing characters";
      return failure();
    }
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool error(std::string message, bool consume = true) {
    if (consume && !at_end() && peek() != '\n') ++pos_;
    error_ = std::move(message);
    return false;
  }

  tl::unexpected<EngineError> failure() const { return fail(positioned_error(text_, pos_, error_)); }

  bool read_value(J& out, int depth) {
    if (at_end()) return error("EOF while parsing a value");
    switch (peek()) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!read_string(s)) return false;
        out = J(std::move(s));
        return true;
      }
      case 't': return read_literal("true", J(true), out);
      case 'f': return read_literal("false", J(false), out);
      case 'n': return read_literal("null", J(nullptr), out);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number(out);
        return error("expected value");
    }
  }

  bool read_literal(std::string_view word, J value, J& out) {
    for (char c : word) {
      if (at_end()) return error("EOF while parsing a value");
      if (peek() != c) return error("expected ident");
      ++pos_;
    }
    out = std::move(value);
    return true;
  }

  bool read_object(J& out, int depth) {
    if (depth > kMaxDepth) return error("recursion limit exceeded");
    ++pos_;  // '{'
    out = J::object();
    skip_space();
    if (at_end()) return error("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_space();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() == '}') return error("trailing comma");
      if (peek() != '"') return error("key must be a string");
      std::string key;
      if (!read_string(key)) return false;
      if (!mode_.last_key_wins && out.contains(key)) return error(fmt::format("duplicate field `{}`", key), false);
      skip_space();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() != ':') return error("expected `:`");
      ++pos_;
      skip_space();
      J value;
      if (!read_value(value, depth)) return false;
      out[key] = std::move(value);
      skip_space();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return error("expected `,` or `}`");
    }
  }

  bool read_array(J& out, int depth) {
    if (depth > kMaxDepth) return error("recursion limit exceeded");
    ++pos_;  // '['
    out = J::array();
    skip_space();
    if (at_end()) return error("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_space();
      if (at_end()) return error("EOF while parsing a list");
      if (peek() == ']') return error("trailing comma");
      J value;
      if (!read_value(value, depth)) return false;
      out.push_back(std::move(value));
      skip_space();
      if (at_end()) return error("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      return error("expected `,` or `]`");
    }
  }

  bool read_hex4(uint32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return error("EOF while parsing a string");
      char c = peek();
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return error("invalid escape");
      code = code * 16 + static_cast<uint32_t>(digit);
      ++pos_;
    }
    return true;
  }

  bool read_escape(std::string& out) {
    if (at_end()) return error("EOF while parsing a string");
    char c = peek();
    ++pos_;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: --pos_; return error("invalid escape");
    }
    uint32_t code;
    if (!read_hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return error("lone leading surrogate in hex escape", false);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        return error("unexpected end of hex escape", false);
      }
      pos_ += 2;
      uint32_t low;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape", false);
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(code));
    return true;
  }

  // Length of a valid UTF-8 sequence starting at pos_, or 0.
  size_t utf8_length() const {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    unsigned char lead = byte(0);
    size_t length;
    uint32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000;
    else return 0;
    if (pos_ + length > text_.size()) return 0;
    uint32_t code = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
      if ((byte(i) & 0xC0) != 0x80) return 0;
      code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
  }

  bool read_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) return error("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!read_escape(out)) return false;
        continue;
      }
      if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      size_t length = utf8_length();
      if (length == 0) return error("invalid unicode code point");
      out.append(text_.substr(pos_, length));
      pos_ += length;
    }
  }

  bool read_number(J& out) {
    size_t start = pos_;
    bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return error("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return error("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return error("invalid number");
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      if (at_end() || peek() < '0' || peek() > '9') return error(at_end() ? "EOF while parsing a value" : "invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || peek() < '0' || peek() > '9') return error(at_end() ? "EOF while parsing a value" : "invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    if (integral) {
      if (negative) {
        int64_t v;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          out = J(v);
          return true;
        }
      } else {
        uint64_t v;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          out = J(v);
          return true;
        }
      }
      // Integers beyond 64 bits fall back to a float, as other strict readers do.
    }
    std::string copy(digits);
    double v = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(v)) return error("number out of range", false);
    out = J(v);
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  ReadMode mode_;
  std::string error_;
};

}  // namespace

template <typename J>
Result<J> parse_strict(std::string_view text) {
  return Reader<J>(text, ReadMode{}).document();
}

template <typename J>
Result<J> parse_embedded(std::string_view text, size_t position) {
  if (position > text.size()) position = text.size();
  return Reader<J>(text, ReadMode{.whole_document = false, .last_key_wins = true}, position).document();
}

template Result<Value> parse_strict<Value>(std::string_view);
template Result<Ordered> parse_strict<Ordered>(std::string_view);
template Result<Value> parse_embedded<Value>(std::string_view, size_t);

}  // namespace corvane::json::detail
