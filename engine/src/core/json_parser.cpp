/*
 * Builds a JSON tree by recursive descent: the scanner holds the one cursor, read_value picks a
 * reader by the first byte, and the object and array readers call back into it for what they
 * contain. A failure is a plain false passed up through the levels; its message and position stay
 * in the scanner until document() turns them into the returned error, so nothing may move the
 * cursor in between. ReadMode and the start position are what separate reading a whole document
 * from reading a value embedded in other text.
 */
#include "core/json_parser.h"

#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json_members.h"
#include "core/json_scanner.h"

namespace corvane::json::detail {
namespace {

// How far the reader bends: a document reader is strict; a reader of a value embedded in
// other text (a model's reply) ignores what follows it and lets a repeated key win.
struct ReadMode {
  bool whole_document = true;
  bool last_key_wins = false;
  int max_depth = kMaxDepth;
};

// A reader that refuses everything RFC 8259 refuses plus (in document mode) duplicate keys,
// and nesting deeper than the mode's limit (kMaxDepth unless a caller lowers it), reporting "{what} at line {l} column {c}" like the
// readers of our peers.
template <typename J>
class Reader {
  static constexpr bool kOrdered = std::is_same_v<J, Ordered>;

 public:
  Reader(std::string_view text, ReadMode mode, size_t start = 0) : scan_(text, start), mode_(mode) {}

  Result<J> document() {
    scan_.skip_space();
    J value;
    if (!read_value(value, 0)) return fail(scan_.failure());
    // Embedded reading ends at the value's last byte: `{"a":1} thanks` gives the object, and the
    // word after it is not looked at.
    if (!mode_.whole_document) return value;
    scan_.skip_space();
    if (!scan_.at_end()) {
      scan_.advance();
      scan_.error("trailing characters", false);
      return fail(scan_.failure());
    }
    return value;
  }

 private:
  bool at_end() const { return scan_.at_end(); }
  char peek() const { return scan_.peek(); }
  bool error(std::string message, bool consume = true) { return scan_.error(std::move(message), consume); }

  // Expects white space already skipped and, on success, leaves the cursor just past the value.
  // `depth` counts the containers around the value, so it grows only on entering a bracket: with
  // max_depth 2, `[[1]]` passes, while the third bracket of `[[[1]]]` arrives as depth 3 and is
  // refused.
  bool read_value(J& out, int depth) {
    if (at_end()) return error("EOF while parsing a value");
    switch (peek()) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!scan_.read_string(s)) return false;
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
    if (!scan_.read_literal(word)) return false;
    out = std::move(value);
    return true;
  }

  bool read_number(J& out) {
    JsonNumber number;
    if (!scan_.read_number(number)) return false;
    switch (number.kind) {
      case JsonNumber::Kind::Unsigned: out = J(number.unsigned_value); break;
      case JsonNumber::Kind::Negative: out = J(number.negative_value); break;
      case JsonNumber::Kind::Float: out = J(number.float_value); break;
    }
    return true;
  }

  bool read_object(J& out, int depth) {
    // Checked before descending, so the recursion, and with it the stack used, is bounded by the
    // mode's limit.
    if (depth > mode_.max_depth) return error("recursion limit exceeded");
    scan_.advance();  // '{'
    out = J::object();
    // An ordered object finds keys by walking its members: its keys are also kept here, so a
    // large object reads in linear time.
    std::unordered_set<std::string> seen;
    scan_.skip_space();
    if (at_end()) return error("EOF while parsing an object");
    if (peek() == '}') {
      scan_.advance();
      return true;
    }
    while (true) {
      scan_.skip_space();
      if (at_end()) return error("EOF while parsing an object");
      // The empty object has returned above, so a closing brace here can only follow a comma.
      if (peek() == '}') return error("trailing comma");
      if (peek() != '"') return error("key must be a string");
      std::string key;
      if (!scan_.read_string(key)) return false;
      bool repeated = false;
      if constexpr (kOrdered) {
        repeated = !seen.insert(key).second;
      } else {
        repeated = out.contains(key);
      }
      // The cursor already stands past the key's closing quote, so no further byte is consumed.
      if (!mode_.last_key_wins && repeated) return error(fmt::format("duplicate field `{}`", key), false);
      scan_.skip_space();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() != ':') return error("expected `:`");
      scan_.advance();
      scan_.skip_space();
      J value;
      if (!read_value(value, depth)) return false;
      if constexpr (kOrdered) {
        // append_new_member does not look for the key, so it may run only once `seen` has shown
        // the key to be new; otherwise the object would hold it twice.
        if (!repeated) {
          append_new_member(out, std::move(key), std::move(value));
        } else {
          out[key] = std::move(value);
        }
      } else {
        // With last_key_wins, `{"a":1,"a":2}` overwrites here and leaves 2; in document mode the
        // second key was refused above.
        out[key] = std::move(value);
      }
      scan_.skip_space();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() == ',') {
        scan_.advance();
        continue;
      }
      if (peek() == '}') {
        scan_.advance();
        return true;
      }
      return error("expected `,` or `}`");
    }
  }

  bool read_array(J& out, int depth) {
    if (depth > mode_.max_depth) return error("recursion limit exceeded");
    scan_.advance();  // '['
    out = J::array();
    scan_.skip_space();
    if (at_end()) return error("EOF while parsing a list");
    if (peek() == ']') {
      scan_.advance();
      return true;
    }
    while (true) {
      scan_.skip_space();
      if (at_end()) return error("EOF while parsing a list");
      if (peek() == ']') return error("trailing comma");
      J value;
      if (!read_value(value, depth)) return false;
      out.push_back(std::move(value));
      scan_.skip_space();
      if (at_end()) return error("EOF while parsing a list");
      if (peek() == ',') {
        scan_.advance();
        continue;
      }
      if (peek() == ']') {
        scan_.advance();
        return true;
      }
      return error("expected `,` or `]`");
    }
  }

  JsonScanner scan_;
  ReadMode mode_;
};

}  // namespace

template <typename J>
Result<J> parse_strict(std::string_view text, int max_depth) {
  return Reader<J>(text, ReadMode{.max_depth = max_depth}).document();
}

template <typename J>
Result<J> parse_embedded(std::string_view text, size_t position) {
  // A position past the end becomes the end itself, so the resulting EOF error is still placed
  // inside the text.
  if (position > text.size()) position = text.size();
  return Reader<J>(text, ReadMode{.whole_document = false, .last_key_wins = true}, position).document();
}

// The template bodies live in this file, so each value type a caller uses must be instantiated
// here, or the program will not link.
template Result<Value> parse_strict<Value>(std::string_view, int);
template Result<Ordered> parse_strict<Ordered>(std::string_view, int);
template Result<Value> parse_embedded<Value>(std::string_view, size_t);

}  // namespace corvane::json::detail
