/*
 * Reads typed values out of parsed JSON and words the errors when they do not fit. A caller opens
 * a record, fetches values by field index whether it came as an object or an array, and passes
 * each to the reader for its type. The readers separate a wrong type from a value out of range and
 * name the field in the message. `place_in` then adds the position in the text, which the readers
 * themselves do not know.
 */
#include "loops/record_fields.h"

#include <fmt/format.h>

#include "core/text_position.h"

namespace corvane::loops::detail {
namespace {

// Errors are immutable here, so a new one is built around the old message. An empty field name
// returns the error as it was, for values that belong to no named field.
EngineError in_field(const EngineError& inner, std::string_view field) {
  if (field.empty()) return inner;
  return EngineError::serialization(fmt::format("{} for field `{}`", inner.message(), field));
}

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return names.size() == 1 ? "expected " + out : "expected one of " + out;
}

// Returns an index into `names`, so callers that map it to an enum or variant must keep both in
// the same order.
Result<size_t> name_position(std::string_view word, std::string_view field, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == word) return i;
  }
  return fail(in_field(EngineError::serialization(fmt::format("unknown variant `{}`, {}", word, expected_names(names))),
                       field));
}

}  // namespace

Result<RecordFields> RecordFields::open(const json::Value& value, std::string_view what,
                                        std::span<const std::string_view> fields, size_t array_min, size_t skip) {
  RecordFields record;
  // Only a pointer and a span are kept: the JSON value and the array of names must outlive the
  // record.
  record.value_ = &value;
  record.fields_ = fields;
  record.skip_ = skip;
  // Objects are accepted without looking at their members; an absent one shows up later, in `find`
  // or `require`.
  if (value.is_object()) return record;
  if (!value.is_array()) return fail(json::invalid_type(value, what));
  // `min` keeps the unsigned subtraction from wrapping: 4 elements with a skip of 1 give 3, and 1
  // element with a skip of 2 gives 0.
  const size_t given = value.size() - std::min(value.size(), skip);
  // The first test is still needed after that clamp: with an `array_min` of 0, an array too short
  // for its skipped elements would count as 0 given and pass.
  if (value.size() < skip || given < array_min || given > fields.size()) {
    const std::string range =
        array_min == fields.size() ? fmt::format("{}", array_min) : fmt::format("{} to {}", array_min, fields.size());
    return fail(EngineError::serialization(
        fmt::format("invalid length {}, expected {} with {} elements", given, what, range)));
  }
  return record;
}

const json::Value* RecordFields::find(size_t index) const {
  // Null means absent only. A member written as JSON null gives a pointer to a null value, which
  // the typed readers then refuse by type.
  if (value_->is_object()) {
    auto found = value_->find(std::string(fields_[index]));
    return found == value_->end() ? nullptr : &*found;
  }
  // With a skip of 1, field 0 is element 1. An array that stops early makes its trailing fields
  // absent.
  const size_t position = skip_ + index;
  return position < value_->size() ? &(*value_)[position] : nullptr;
}

Result<const json::Value*> RecordFields::require(size_t index) const {
  if (const json::Value* found = find(index)) return found;
  return fail(EngineError::serialization(fmt::format("missing field `{}`", fields_[index])));
}

Result<std::string> read_string(const json::Value& value, std::string_view field) {
  if (!value.is_string()) return fail(json::field_invalid_type(value, "a string", field));
  return value.get<std::string>();
}

Result<std::uint64_t> read_unsigned(const json::Value& value, std::string_view field, std::uint64_t max,
                                    std::string_view expected) {
  // A negative integer is an integer but not unsigned, so it skips both branches and ends as an
  // invalid value, like a number above `max`. For a `max` of 4294967295, both -1 and 4294967296
  // are invalid values, while 1.5 is an invalid type.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= max) return number;
  } else if (!value.is_number_integer()) {
    return fail(json::field_invalid_type(value, expected, field));
  }
  return fail(in_field(
      EngineError::serialization(fmt::format("invalid value: {}, expected {}", json::describe(value), expected)),
      field));
}

Result<std::int64_t> read_signed(const json::Value& value, std::string_view field) {
  // An unsigned value above INT64_MAX must be kept out, since the conversion would turn
  // 9223372036854775808 into a negative number. It gets the range error below instead.
  if (value.is_number_integer() &&
      !(value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    return fail(in_field(EngineError::serialization(fmt::format("invalid value: {}, expected i64", json::describe(value))),
                         field));
  }
  return fail(json::field_invalid_type(value, "i64", field));
}

Result<size_t> read_name(const json::Value& value, std::string_view field, std::span<const std::string_view> names) {
  if (!value.is_string()) return fail(json::field_invalid_type(value, "a string", field));
  return name_position(value.get_ref<const std::string&>(), field, names);
}

Result<size_t> read_unit_name(const json::Value& value, std::string_view field,
                              std::span<const std::string_view> names) {
  // {"running": null} reads the same as "running". The size is tested before `begin()` is
  // dereferenced; an object with more keys or a non-null value falls through to the type error.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return name_position(value.begin().key(), field, names);
  }
  if (!value.is_string()) return fail(json::field_invalid_type(value, "a string or a one-key map", field));
  return name_position(value.get_ref<const std::string&>(), field, names);
}

Result<size_t> read_kind(const json::Value& value, std::string_view field, std::span<const std::string_view> kinds) {
  if (value.is_object()) {
    auto kind = value.find("kind");
    if (kind == value.end()) {
      return fail(in_field(EngineError::serialization("missing field `kind`"), field));
    }
    // An unknown kind is reported against `kind` itself; the array form has no such member, so its
    // error names the outer field.
    return read_name(*kind, "kind", kinds);
  }
  if (value.is_array()) {
    // Checked first because indexing an empty constant array is undefined.
    if (value.empty()) return fail(in_field(EngineError::serialization("invalid length 0, expected a kind"), field));
    return read_name(value[0], field, kinds);
  }
  return fail(json::field_invalid_type(value, "a map tagged by `kind`", field));
}

EngineError place_in(std::string_view text, const EngineError& error) {
  // An error that already has its place keeps it, so passing one through twice does not add a
  // second position.
  if (error.message().find(" at line ") != std::string::npos) return error;
  size_t end = text.size();
  // Trailing JSON whitespace is not part of the value: for {"a":1} and a newline, `end` goes from
  // 8 to 7. Text of nothing but whitespace stops at 0.
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r')) {
    --end;
  }
  return positioned_error(text, end, error.message());
}

}  // namespace corvane::loops::detail
