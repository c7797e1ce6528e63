#pragma once
// Reading a document of a known shape straight from its text, with no JSON tree in between,
// for the large documents whose tree would cost more than their content. It accepts only what
// the engine's strict reader accepts (no repeated key at any depth, nesting up to
// `json::kMaxDepth`, nothing after the value); a caller reads the members it knows and answers
// false for anything it does not, and then hands the text to the tree reader, which accepts
// it or gives the positioned error. Borrows its text; one owner.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_scanner.h"

namespace corvane::json {

class JsonStreamReader {
 public:
  explicit JsonStreamReader(std::string_view text) : scan_(text) {}

  bool at_end() const { return scan_.at_end(); }
  char peek() const { return scan_.peek(); }
  bool at(char c) const { return !at_end() && peek() == c; }
  void skip_space() { scan_.skip_space(); }
  std::size_t position() const { return scan_.position(); }
  std::string_view text() const { return scan_.text(); }

  // After the top value: only white space may follow.
  bool finish() {
    skip_space();
    return at_end();
  }

  // A string, its value in `out` (replaced).
  bool read_text(std::string& out) {
    out.clear();
    return at('"') && scan_.read_string(out);
  }

  bool read_literal(std::string_view word) { return scan_.read_literal(word); }

  // A whole number from 0 to `max` written without fraction or exponent.
  bool read_unsigned(std::uint64_t max, std::uint64_t& out) {
    if (at_end() || (peek() < '0' || peek() > '9')) return false;
    JsonNumber number;
    if (!scan_.scan_number(number) || number.kind != JsonNumber::Kind::Unsigned || number.unsigned_value > max) {
      return false;
    }
    out = number.unsigned_value;
    return true;
  }

  // The same, taking "-0" as 0 too, as the tree reader holds it (the integer 0).
  bool read_unsigned_or_minus_zero(std::uint64_t max, std::uint64_t& out) {
    if (!at('-')) return read_unsigned(max, out);
    JsonNumber number;
    if (!scan_.scan_number(number) || number.kind != JsonNumber::Kind::Negative || number.negative_value != 0) {
      return false;
    }
    out = 0;
    return true;
  }

  // Any JSON value, checked as strictly as the tree reader checks it; `depth` is that of the
  // container holding it.
  bool skip_value(int depth) {
    if (at_end()) return false;
    switch (peek()) {
      case '{': return read_object(depth + 1, [&](const std::string&) { return skip_value(depth + 1); });
      case '[': return read_array(depth + 1, [&] { return skip_value(depth + 1); });
      case '"': {
        std::string ignored;
        return scan_.read_string(ignored);
      }
      case 't': return scan_.read_literal("true");
      case 'f': return scan_.read_literal("false");
      case 'n': return scan_.read_literal("null");
      default: {
        if (peek() != '-' && (peek() < '0' || peek() > '9')) return false;
        // Read, not only scanned: a float the tree reader refuses as out of range is refused here.
        JsonNumber ignored;
        return scan_.read_number(ignored);
      }
    }
  }

  // At '{' of an object of nesting `depth` with few members: each key (refused when repeated)
  // goes to `member`, which reads the value at the cursor and answers whether it was good.
  template <typename Member>
  bool read_object(int depth, Member&& member) {
    std::vector<std::string> keys;
    return read_object(depth, keys, std::forward<Member>(member));
  }

  // The same with the list of the keys met owned by the caller, who keeps it from object to
  // object (reading thousands of small objects then takes no list afresh). It is emptied
  // first; it must not be the list of an object still being read around this one.
  template <typename Member>
  bool read_object(int depth, std::vector<std::string>& keys, Member&& member) {
    keys.clear();
    return read_members(depth, [&](std::string& key) {
      if (std::find(keys.begin(), keys.end(), key) != keys.end() || !member(std::as_const(key))) return false;
      keys.push_back(std::move(key));
      return true;
    });
  }

  // The same for an object of any size whose `member` itself refuses a repeated key (it may
  // take the key's text).
  template <typename Member>
  bool read_members(int depth, Member&& member) {
    if (depth > kMaxDepth || !at('{')) return false;
    scan_.advance();
    skip_space();
    if (at('}')) {
      scan_.advance();
      return true;
    }
    std::string key;
    while (true) {
      skip_space();
      if (!read_text(key)) return false;
      skip_space();
      if (!at(':')) return false;
      scan_.advance();
      skip_space();
      if (!member(key)) return false;
      skip_space();
      if (at_end()) return false;
      const char next = peek();
      scan_.advance();
      if (next == '}') return true;
      if (next != ',') return false;
    }
  }

  // At '[' of an array of nesting `depth`: `element` reads each element at the cursor.
  template <typename Element>
  bool read_array(int depth, Element&& element) {
    if (depth > kMaxDepth || !at('[')) return false;
    scan_.advance();
    skip_space();
    if (at(']')) {
      scan_.advance();
      return true;
    }
    while (true) {
      skip_space();
      if (at_end() || !element()) return false;
      skip_space();
      if (at_end()) return false;
      const char next = peek();
      scan_.advance();
      if (next == ']') return true;
      if (next != ',') return false;
    }
  }

 private:
  JsonScanner scan_;
};

}  // namespace corvane::json
