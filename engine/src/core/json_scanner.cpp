/*
 * Turns JSON text into tokens by moving one cursor, pos_, over borrowed text. Each reader starts
 * at its token's first byte and leaves the cursor just past it; on a fault it records a message,
 * returns false and leaves the cursor where the error is to be reported, without rewinding.
 * Strings are copied in plain runs, with escapes and multi-byte characters handled one at a time
 * between runs. Numbers are first checked against the grammar and then converted to the narrowest
 * fitting kind.
 */
#include "core/json_scanner.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/byte_words.h"
#include "core/text_position.h"
#include "core/unicode_text.h"

namespace corvane::json {

// Stops at any byte other than JSON's four white space characters, so a stray control character is
// left for the caller to refuse.
void JsonScanner::skip_space_run() {
  while (!at_end()) {
    char c = peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool JsonScanner::error(std::string message, bool consume) {
  // A newline is not stepped over, so the cursor stays on the line where the fault was found.
  if (consume && !at_end() && peek() != '\n') ++pos_;
  message_ = std::move(message);
  return false;
}

// Reads the cursor as it stands now, not as it was when the message was recorded, so call it
// before anything else moves.
EngineError JsonScanner::failure() const { return positioned_error(text_, pos_, message_); }

// Checks no further than the word: `truex` succeeds here with the cursor on `x`, which the caller
// must then refuse.
bool JsonScanner::read_literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) return error("EOF while parsing a value");
    if (peek() != c) return error("expected ident");
    ++pos_;
  }
  return true;
}

bool JsonScanner::read_hex4(std::uint32_t& code) {
  code = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return error("EOF while parsing a string");
    char c = peek();
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return error("invalid escape");
    code = code * 16 + static_cast<std::uint32_t>(digit);
    ++pos_;
  }
  return true;
}

bool JsonScanner::read_escape(std::string& out) {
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
    // Steps back onto the offending byte so that error() counts it once, by its own rule for
    // newlines.
    default: --pos_; return error("invalid escape");
  }
  std::uint32_t code;
  if (!read_hex4(code)) return false;
  if (code >= 0xDC00 && code <= 0xDFFF) return error("lone leading surrogate in hex escape", false);
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
      return error("unexpected end of hex escape", false);
    }
    pos_ += 2;
    std::uint32_t low;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape", false);
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, static_cast<char32_t>(code));
  return true;
}

// The length of the multi-byte character at the cursor, or 0 when it is not valid UTF-8. The
// cursor must be inside the text; it is not moved.
std::size_t JsonScanner::utf8_length() const {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
  unsigned char lead = byte(0);
  std::size_t length;
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000;
  else return 0;
  // Must come before the loop, which reads the continuation bytes without a bounds check of its
  // own.
  if (pos_ + length > text_.size()) return 0;
  std::uint32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // `min` refuses overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must
  // reach. Surrogates and codes above 0x10FFFF are refused too.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool JsonScanner::read_string(std::string& out) {
  ++pos_;  // opening quote
  while (true) {
    // Plain ASCII runs are copied whole: most strings are nothing else up to their closing
    // quote. Eight bytes are judged at once.
    std::size_t run = pos_;
    while (run + 8 <= text_.size()) {
      const std::uint64_t word = load_byte_word(text_.data() + run);
      // The word test only says that some byte needs attention; the byte loop below finds which
      // one, and also covers a tail shorter than eight bytes.
      if (word_has_high_byte(word) || word_has_byte_below(word, 0x20) || word_has_byte(word, '"') ||
          word_has_byte(word, '\\')) {
        break;
      }
      run += 8;
    }
    while (run < text_.size()) {
      auto c = static_cast<unsigned char>(text_[run]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++run;
    }
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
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
    std::size_t length = utf8_length();
    if (length == 0) return error("invalid unicode code point");
    out.append(text_.substr(pos_, length));
    pos_ += length;
  }
}

bool JsonScanner::read_number(JsonNumber& out) {
  if (!scan_number(out)) return false;
  // Integers were already converted by scan_number; only floats still need their value.
  if (out.kind != JsonNumber::Kind::Float) return true;
  const char* first = out.text.data();
  const char* last = out.text.data() + out.text.size();
  auto [p, ec] = std::from_chars(first, last, out.float_value);
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero (or a subnormal) as strtod says; too large is refused below.
    std::string copy(out.text);
    // from_chars leaves the value untouched when out of range, and strtod needs a terminated
    // string, hence the copy. `1e-400` becomes 0, while `1e400` becomes infinity and fails the
    // finite check.
    out.float_value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || p != last) {
    return error("invalid number", false);
  }
  if (!std::isfinite(out.float_value)) return error("number out of range", false);
  return true;
}

bool JsonScanner::scan_number(JsonNumber& out) {
  std::size_t start = pos_;
  bool negative = peek() == '-';
  if (negative) ++pos_;
  if (at_end()) return error("EOF while parsing a value");
  if (peek() == '0') {
    ++pos_;
    // A leading zero must stand alone: `0` and `0.5` pass, `012` does not.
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
  // Borrows from the scanner's text, sign included, so it is valid only as long as that text.
  out.text = digits;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (integral) {
    // The sign picks the type, so `-0` is Negative with value 0. 18446744073709551615 still fits
    // as Unsigned; one more fails the conversion and falls through to Float.
    if (negative) {
      auto [p, ec] = std::from_chars(first, last, out.negative_value);
      if (ec == std::errc() && p == last) {
        out.kind = JsonNumber::Kind::Negative;
        return true;
      }
    } else {
      auto [p, ec] = std::from_chars(first, last, out.unsigned_value);
      if (ec == std::errc() && p == last) {
        out.kind = JsonNumber::Kind::Unsigned;
        return true;
      }
    }
    // Integers beyond 64 bits fall back to a float, as other strict readers do.
  }
  out.kind = JsonNumber::Kind::Float;
  out.float_value = 0.0;
  return true;
}

}  // namespace corvane::json
