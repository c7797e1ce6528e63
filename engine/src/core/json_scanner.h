#pragma once
// The lexical half of the engine's strict JSON reading: white space, strings (escapes,
// surrogate pairs, UTF-8 checked), numbers, the three literals, and the positioned error
// "{what} at line {l} column {c}". The tree reader behind json::parse and the streaming
// readers of wire protocols (the daemon's frames) both stand on it, so the two can never
// disagree about what a JSON token is.
//
// A scanner borrows its text, which must outlive it. One owner; not for sharing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::json {

// One number token. `text` is the token as written; integers that fit 64 bits come as
// Unsigned or Negative, every other number (fraction, exponent, beyond 64 bits) as Float.
struct JsonNumber {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0.0;
  std::string_view text;
};

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text, std::size_t start = 0) : text_(text), pos_(start) {}

  std::string_view text() const { return text_; }
  std::size_t position() const { return pos_; }
  void seek(std::size_t position) { pos_ = position; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The byte at the cursor; only when !at_end().
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

  void skip_space() {
    // Most calls stand at a token already.
    if (!at_end() && static_cast<unsigned char>(peek()) > ' ') return;
    skip_space_run();
  }

  // At an opening quote: the string's value appended to `out`.
  bool read_string(std::string& out);
  // At '-' or a digit.
  bool read_number(JsonNumber& out);
  // The same without converting a Float token to `float_value` (left 0): for readers that
  // convert its text themselves, such as to a 32-bit float.
  bool scan_number(JsonNumber& out);
  // At the literal's first letter: "true", "false" or "null" exactly.
  bool read_literal(std::string_view word);

  // Records the fault (returns false for `return error(…)`); `consume` moves the reported
  // position past the offending byte, as the messages of our peers count it.
  bool error(std::string message, bool consume = true);
  const std::string& message() const { return message_; }
  // The Serialization error of the recorded fault at the current position.
  EngineError failure() const;

 private:
  void skip_space_run();
  bool read_hex4(std::uint32_t& code);
  bool read_escape(std::string& out);
  std::size_t utf8_length() const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string message_;
};

}  // namespace corvane::json
