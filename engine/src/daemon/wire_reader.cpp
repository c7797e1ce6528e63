/*
 * Decodes one JSON payload by pulling each value off a shared scanner into the caller's storage. A
 * container goes through open, then next_item (by way of next_key or next_element) until End;
 * these share the nesting depth and the flag that says no separator is due yet. The first byte of
 * a value picks the path, and a value of the wrong kind is consumed so that the fault can describe
 * it. After a fault the cursor stays where reading stopped, so the caller must give up on the
 * payload.
 */
#include "daemon/wire_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/record_fields.h"

namespace corvane::daemon {

using json::JsonNumber;

std::string WireReader::for_field(std::string_view field) {
  return field.empty() ? std::string() : fmt::format(" for field `{}`", field);
}

bool WireReader::fault(std::string message) { return scan_.error(std::move(message), false); }

bool WireReader::duplicate(std::string_view key) { return fault(fmt::format("duplicate field `{}`", key)); }

bool WireReader::invalid_length(std::size_t length, const json::RecordShape& shape) {
  return fault(fmt::format("invalid length {}, expected {} with {} elements", length, shape.what,
                           shape.array_min));
}

bool WireReader::expect_value() {
  scan_.skip_space();
  if (scan_.at_end()) return scan_.error("EOF while parsing a value");
  return true;
}

bool WireReader::finish() {
  scan_.skip_space();
  if (scan_.at_end()) return true;
  scan_.advance();
  return fault("trailing characters");
}

// The bracket is compared before the depth, so a wrong kind of value is described as such. After
// true the caller must run next_item until End, which is where the depth is given back.
bool WireReader::open(char bracket, std::string_view expected, std::string_view field) {
  if (!expect_value()) return false;
  if (scan_.peek() != bracket) return invalid_type(expected, field);
  // With 127 containers open, 127 + 1 reaches the limit of 128 and the next one is refused. This
  // also bounds the recursion of skip_value and read_any.
  if (depth_ + 1 >= kMaxWireDepth) return scan_.error("recursion limit exceeded");
  scan_.advance();
  ++depth_;
  fresh_ = true;
  return true;
}

WireReader::Step WireReader::next_item(char close) {
  const char* eof = close == '}' ? "EOF while parsing an object" : "EOF while parsing a list";
  scan_.skip_space();
  if (scan_.at_end()) return scan_.error(eof), Step::Fault;
  if (scan_.peek() == close) {
    scan_.advance();
    --depth_;
    // The container just closed was an item of the one around it, so a comma is due next. Were the
    // flag left set after an empty inner array, [[] 1] would pass.
    fresh_ = false;
    return Step::End;
  }
  if (!fresh_) {
    if (scan_.peek() != ',') return scan_.error(fmt::format("expected `,` or `{}`", close)), Step::Fault;
    scan_.advance();
    scan_.skip_space();
    if (scan_.at_end()) return scan_.error(eof), Step::Fault;
    if (scan_.peek() == close) return scan_.error("trailing comma"), Step::Fault;
  }
  fresh_ = false;
  return Step::Item;
}

// On Item the key and colon are consumed and the cursor stands on the first byte of the value; a
// payload that ends before it is already a fault.
WireReader::Step WireReader::next_key(std::string& key) {
  Step step = next_item('}');
  if (step != Step::Item) return step;
  if (scan_.peek() != '"') return scan_.error("key must be a string"), Step::Fault;
  key.clear();
  if (!scan_.read_string(key)) return Step::Fault;
  scan_.skip_space();
  if (scan_.at_end()) return scan_.error("EOF while parsing an object"), Step::Fault;
  if (scan_.peek() != ':') return scan_.error("expected `:`"), Step::Fault;
  scan_.advance();
  return expect_value() ? Step::Item : Step::Fault;
}

WireReader::Step WireReader::next_element() { return next_item(']'); }

// Consumes the value while naming its kind, so the caller must first make sure that one is there.
// Nothing comes back when the value is itself malformed, and the scanner's fault then stands in
// place of a type fault.
std::optional<std::string> WireReader::describe_here() {
  char c = scan_.peek();
  if (c == '{' || c == '[') {
    if (!skip_value()) return std::nullopt;
    return c == '{' ? "map" : "sequence";
  }
  if (c == '"') {
    std::string text;
    if (!scan_.read_string(text)) return std::nullopt;
    return fmt::format("string \"{}\"", text);
  }
  if (c == 't' || c == 'f') {
    if (!scan_.read_literal(c == 't' ? "true" : "false")) return std::nullopt;
    return fmt::format("boolean `{}`", c == 't' ? "true" : "false");
  }
  if (c == 'n') {
    if (!scan_.read_literal("null")) return std::nullopt;
    return "null";
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    JsonNumber number;
    if (!scan_.read_number(number)) return std::nullopt;
    return fmt::format("{} `{}`", number.kind == JsonNumber::Kind::Float ? "floating point" : "integer", number.text);
  }
  scan_.error("expected value");
  return std::nullopt;
}

bool WireReader::invalid_type(std::string_view expected, std::string_view field) {
  auto found = describe_here();
  if (!found) return false;
  return fault(fmt::format("invalid type: {}, expected {}{}", *found, expected, for_field(field)));
}

// False is no fault here: only white space was consumed, and the caller goes on to read the value.
// At the end of the payload the remainder is empty, so that next read reports the EOF.
bool WireReader::take_null() {
  scan_.skip_space();
  std::string_view rest = scan_.text().substr(scan_.position());
  // Only four letters are compared. In nullx the x stays at the cursor, where next_item or finish
  // refuses it.
  if (!rest.starts_with("null")) return false;
  scan_.seek(scan_.position() + 4);
  return true;
}

bool WireReader::read_string(std::string& out, std::string_view field) {
  if (!expect_value()) return false;
  if (scan_.peek() != '"') return invalid_type("a string", field);
  out.clear();
  return scan_.read_string(out);
}

bool WireReader::read_optional_string(std::optional<std::string>& out, std::string_view field) {
  if (take_null()) {
    out.reset();
    return true;
  }
  out.emplace();
  return read_string(*out, field);
}

bool WireReader::read_bool(bool& out, std::string_view field) {
  if (!expect_value()) return false;
  char c = scan_.peek();
  if (c != 't' && c != 'f') return invalid_type("a boolean", field);
  // The first letter decides the value before read_literal checks the rest, so out may change even
  // when the read fails.
  out = c == 't';
  return scan_.read_literal(out ? "true" : "false");
}

// Leaves out untouched unless the number fits. With a max of 255, 255 is stored, 256 and -1 are
// invalid values, and 1.5 is an invalid type.
bool WireReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type, std::string_view field) {
  if (!expect_value()) return false;
  char c = scan_.peek();
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(type, field);
  JsonNumber number;
  if (!scan_.read_number(number)) return false;
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      if (number.unsigned_value <= max) {
        out = number.unsigned_value;
        return true;
      }
      [[fallthrough]];
    case JsonNumber::Kind::Negative:
      return fault(fmt::format("invalid value: integer `{}`, expected {}{}", number.text, type, for_field(field)));
    case JsonNumber::Kind::Float:
      break;
  }
  return fault(fmt::format("invalid type: floating point `{}`, expected {}{}", number.text, type, for_field(field)));
}

bool WireReader::read_f32(float& out, std::string_view field) {
  if (!expect_value()) return false;
  char c = scan_.peek();
  if (c != '-' && (c < '0' || c > '9')) return invalid_type("f32", field);
  JsonNumber number;
  if (!scan_.scan_number(number)) return false;
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned: out = static_cast<float>(number.unsigned_value); return true;
    case JsonNumber::Kind::Negative: out = static_cast<float>(number.negative_value); return true;
    case JsonNumber::Kind::Float: break;
  }
  // The nearest float to the written number, not to its nearest double.
  auto [end, ec] = std::from_chars(number.text.data(), number.text.data() + number.text.size(), out);
  // When the number is out of range from_chars leaves out unchanged, so the code below has to set
  // it.
  if (ec == std::errc()) return true;
  // Beyond the float range: the double says which way (a number no double holds is refused).
  (void)end;
  scan_.seek(scan_.position() - number.text.size());
  if (!scan_.read_number(number)) return false;
  double value = number.float_value;
  // 1e39 becomes infinity and -1e39 minus infinity. They are built by copysign because C++ does
  // not define a cast from a double beyond the float range.
  if (std::abs(value) > std::numeric_limits<float>::max()) {
    out = std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1));
  } else {
    // What is left is too small for a float, so 1e-60 becomes 0 without a fault.
    out = static_cast<float>(value);
  }
  return true;
}

bool WireReader::read_bytes(std::string& out, std::string_view field) {
  if (!open('[', "a sequence", field)) return false;
  out.clear();
  std::string_view text = scan_.text();
  // Each element takes at least two bytes of the payload ("0,"): one allocation holds them
  // all, and what is reserved but never written costs nothing.
  out.reserve((text.size() - scan_.position()) / 2 + 1);
  auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  while (true) {
    Step step = next_element();
    if (step != Step::Item) return step == Step::End;
    // The common element, one to three digits without a leading zero, is read in place; any
    // other form goes through the full number reader for its exact fault.
    std::size_t start = scan_.position();
    // The scanner does not move while digits are tried, so the fallback starts from the same first
    // byte.
    std::size_t at = start;
    unsigned value = 0;
    while (at - start < 4 && digit(at)) value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    std::size_t length = at - start;
    // Taking up to four digits is what tells 2555 from 255. 2555, 256, 007, 1.5 and 1e2 fail this
    // test and go to read_uint; a lone 0 passes.
    bool plain = length >= 1 && length <= 3 && (length == 1 || text[start] != '0') && value <= 255 &&
                 (at >= text.size() || (text[at] != '.' && text[at] != 'e' && text[at] != 'E' && !digit(at)));
    if (plain) {
      out.push_back(static_cast<char>(value));
      scan_.seek(at);
      continue;
    }
    std::uint8_t byte = 0;
    if (!read_uint(byte, "u8", field)) return false;
    out.push_back(static_cast<char>(byte));
  }
}

bool WireReader::read_optional_bytes(std::optional<std::string>& out, std::string_view field) {
  if (take_null()) {
    out.reset();
    return true;
  }
  out.emplace();
  return read_bytes(*out, field);
}

bool WireReader::read_f32_list(std::vector<float>& out, std::string_view field) {
  out.clear();
  // The element is appended first and read in place, so after a fault inside an element the list
  // ends in one that was not fully read.
  return read_list(field, [&] { return read_f32(out.emplace_back(), field); });
}

bool WireReader::read_strings(std::vector<std::string>& out, std::string_view field) {
  out.clear();
  return read_list(field, [&] { return read_string(out.emplace_back(), field); });
}

bool WireReader::read_string_pair(std::string& first, std::string& second, std::string_view field) {
  if (!open('[', "an array of two strings", field)) return false;
  std::size_t count = 0;
  while (true) {
    Step step = next_element();
    if (step == Step::Fault) return false;
    if (step == Step::End) break;
    // The third element is refused on sight, so the length reads 3 even when more follow. Both
    // strings have been written by then.
    if (count == 2) return fault(fmt::format("invalid length 3, expected an array of two strings{}", for_field(field)));
    if (!read_string(count == 0 ? first : second, field)) return false;
    ++count;
  }
  if (count < 2) {
    return fault(fmt::format("invalid length {}, expected an array of two strings{}", count, for_field(field)));
  }
  return true;
}

// For an unknown name index is left at names.size(), so it may be used only after true.
bool WireReader::read_name(std::span<const std::string_view> names, std::size_t& index, std::string_view field) {
  std::string name;
  if (!expect_value()) return false;
  if (scan_.peek() != '"') return invalid_type("variant identifier", field);
  if (!scan_.read_string(name)) return false;
  for (index = 0; index < names.size(); ++index) {
    if (names[index] == name) return true;
  }
  return fault(json::unknown_variant_message(name, names));
}

// Skipping still parses: keys, commas and depth are checked as in a value that is kept, so broken
// JSON under an unknown key is a fault too. Repeated keys inside it go unnoticed, since they are
// not compared.
bool WireReader::skip_value() {
  if (!expect_value()) return false;
  char c = scan_.peek();
  std::string scratch;
  switch (c) {
    case '{': {
      if (!open('{', "map", "")) return false;
      while (true) {
        Step step = next_key(scratch);
        if (step != Step::Item) return step == Step::End;
        if (!skip_value()) return false;
      }
    }
    case '[': {
      if (!open('[', "sequence", "")) return false;
      while (true) {
        Step step = next_element();
        if (step != Step::Item) return step == Step::End;
        if (!skip_value()) return false;
      }
    }
    case '"': return scan_.read_string(scratch);
    case 't': return scan_.read_literal("true");
    case 'f': return scan_.read_literal("false");
    case 'n': return scan_.read_literal("null");
    default: {
      if (c != '-' && (c < '0' || c > '9')) return scan_.error("expected value");
      JsonNumber number;
      return scan_.read_number(number);
    }
  }
}

bool WireReader::read_any(json::Value& out) {
  if (!expect_value()) return false;
  char c = scan_.peek();
  if (c == '{') {
    if (!open('{', "map", "")) return false;
    out = json::Value::object();
    std::string key;
    while (true) {
      Step step = next_key(key);
      if (step != Step::Item) return step == Step::End;
      if (out.contains(key)) return duplicate(key);
      if (!read_any(out[key])) return false;
    }
  }
  if (c == '[') {
    if (!open('[', "sequence", "")) return false;
    out = json::Value::array();
    while (true) {
      Step step = next_element();
      if (step != Step::Item) return step == Step::End;
      // A null holds the place so that the element is read directly into the array.
      out.push_back(nullptr);
      if (!read_any(out.back())) return false;
    }
  }
  if (c == '"') {
    std::string text;
    if (!scan_.read_string(text)) return false;
    out = std::move(text);
    return true;
  }
  if (c == 't' || c == 'f' || c == 'n') {
    std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    if (!scan_.read_literal(word)) return false;
    out = c == 'n' ? json::Value(nullptr) : json::Value(c == 't');
    return true;
  }
  if (c != '-' && (c < '0' || c > '9')) return scan_.error("expected value");
  JsonNumber number;
  if (!scan_.read_number(number)) return false;
  // Integers are handed over as integers, since a double is exact for all of them only up to 2^53.
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned: out = number.unsigned_value; break;
    case JsonNumber::Kind::Negative: out = number.negative_value; break;
    case JsonNumber::Kind::Float: out = number.float_value; break;
  }
  return true;
}

// Leaves the container open after true: read_tagged_fields must follow with the same tag key to
// read the fields and reach the closing bracket.
bool WireReader::open_tagged(std::string_view expected, std::string_view tag_key,
                             std::span<const std::string_view> names, TaggedRecord& out) {
  if (!expect_value()) return false;
  if (scan_.peek() == '[') {
    if (!open('[', expected, "")) return false;
    Step step = next_element();
    if (step == Step::Fault) return false;
    if (step == Step::End) return fault(fmt::format("invalid length 0, expected {}", expected));
    // The tag is element 0 of the array, which is why read_tagged_fields adds 1 to the lengths it
    // reports.
    out = TaggedRecord{0, true, true};
    return read_name(names, out.variant, "");
  }
  if (scan_.peek() != '{') return invalid_type(expected, "");
  std::size_t start = scan_.position();
  // Saved before the object is opened. The second open below counts the same object again, and
  // without the reset the depth would stay one too high for the rest of the payload.
  int depth = depth_;
  if (!open('{', expected, "")) return false;
  std::string key;
  for (bool first = true;; first = false) {
    Step step = next_key(key);
    if (step == Step::Fault) return false;
    if (step == Step::End) return fault(json::missing_field_message(tag_key));
    if (key != tag_key) {
      if (!skip_value()) return false;
      continue;
    }
    // When the tag was not first, the second reading meets it again. In {"a":1,"kind":"x"} it
    // reads a, then passes over kind once because tag_taken is false; another kind after that is a
    // duplicate.
    out = TaggedRecord{0, false, first};
    if (!read_name(names, out.variant, "")) return false;
    if (first) return true;
    // The tag stood behind other keys (writers put it first; readers take any order): read
    // the object again from its start, now that the variant and so its fields are known.
    scan_.seek(start);
    depth_ = depth;
    return open('{', expected, "");
  }
}

// Meant for the mask that reading the fields filled in. Bits are tested in declared order, so
// required 101 with seen 001 names field 2. A shape may have at most 32 fields, as a longer shift
// of the 32-bit mask is undefined.
bool WireReader::require(const json::RecordShape& shape, FieldMask seen, FieldMask required) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    FieldMask bit = FieldMask{1} << i;
    if ((required & bit) && !(seen & bit)) return fault(json::missing_field_message(shape.fields[i]));
  }
  return true;
}

}  // namespace corvane::daemon
