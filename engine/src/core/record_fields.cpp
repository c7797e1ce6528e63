/*
 * Reads a JSON record strictly, whether it comes as an object or as an array of values in declared
 * order, and words the refusals. `open` checks the outer form against a shape; `find`, `require`
 * and `require_present` then look fields up by index in the borrowed value. The free readers turn
 * one field's value into a C++ value and put the field's name into the error. A field missing from
 * an object passes `open` and shows only in `require` or `require_present`.
 */
#include "core/record_fields.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text_position.h"
#include "core/try.h"

namespace corvane::json {
namespace {

template <typename J>
EngineError wrong_type(const J& value, std::string_view expected, std::string_view field) {
  return in_field(invalid_type(value, expected), field);
}

Result<std::size_t> name_position(std::string_view word, std::string_view field,
                                  std::span<const std::string_view> names) {
  const std::size_t position = field_position(names, word);
  if (position < names.size()) return position;
  return fail(unknown_variant(word, names, field));
}

// Shifting a 64-bit value by 64 or more is undefined, so the index is tested first; fields from
// index 64 on count as not defaulted.
bool is_defaulted(std::uint64_t defaulted, std::size_t index) { return index < 64 && ((defaulted >> index) & 1) != 0; }

// The count a too short array reports: the position of the first field it lacks that cannot
// be left out.
std::size_t first_lacking(const RecordShape& shape, std::size_t given) {
  // With `array_min` 4, field 1 defaulted and one value given, `index` goes from 1 to 2 and the
  // error says "invalid length 2". Writing `index + 1` instead of `array_min - 1` keeps an
  // `array_min` of 0 from wrapping.
  std::size_t index = given;
  while (index + 1 < shape.array_min && is_defaulted(shape.defaulted, index)) ++index;
  return index;
}

std::string with_elements(std::string_view what, std::size_t count) {
  return fmt::format("{} with {} element{}", what, count, count == 1 ? "" : "s");
}

}  // namespace

EngineError in_field(const EngineError& inner, std::string_view field) {
  if (field.empty()) return inner;
  return EngineError::serialization(fmt::format("{} for field `{}`", inner.message(), field));
}

std::size_t field_position(std::span<const std::string_view> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == key) return i;
  }
  return fields.size();
}

// An empty list gives a bare "one of ", so `open` words the refusal for a record without fields
// itself.
std::string expected_names(std::span<const std::string_view> names) {
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return names.size() == 1 ? out : "one of " + out;
}

std::string unknown_variant_message(std::string_view word, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", word, expected_names(names));
}

EngineError unknown_variant(std::string_view word, std::span<const std::string_view> names, std::string_view field) {
  return in_field(EngineError::serialization(unknown_variant_message(word, names)), field);
}

template <typename J>
Result<RecordFields<J>> RecordFields<J>::open(const J& value, const RecordShape& shape, RecordSource source) {
  RecordFields record;
  record.value_ = &value;
  record.fields_ = shape.fields;
  record.defaulted_ = shape.defaulted;
  record.skip_ = shape.skip;
  if (value.is_object()) {
    if (shape.unknown == UnknownKeys::Refuse) {
      // The key reported is the first in iteration order, so the same text with two unknown keys
      // can give different errors for `Ordered` and `Value`. A "kind" key gets no exemption:
      // `skip` concerns arrays only.
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (field_position(shape.fields, member.key()) < shape.fields.size()) continue;
        // A record without fields has nothing to offer instead.
        if (shape.fields.empty()) {
          return fail(EngineError::serialization(fmt::format("unknown field `{}`, there are no fields", member.key())));
        }
        return fail(EngineError::serialization(
            fmt::format("unknown field `{}`, expected {}", member.key(), expected_names(shape.fields))));
      }
    }
    return record;
  }
  if (!value.is_array()) return fail(invalid_type(value, shape.what));
  // The `min` keeps the unsigned subtraction from wrapping: an empty array with `skip` 1 gives 0,
  // not a huge count.
  const std::size_t given = value.size() - std::min(value.size(), shape.skip);
  // An array shorter than `skip` also has `given` 0, so with `array_min` 0 only the first test
  // notices that the caller's leading element is absent.
  if (value.size() < shape.skip || given < shape.array_min) {
    return fail(EngineError::serialization(fmt::format("invalid length {}, expected {}", first_lacking(shape, given),
                                                       with_elements(shape.what, shape.fields.size()))));
  }
  // The source changes the wording only; surplus values are refused either way, so `each` never
  // passes an index beyond the fields.
  if (given > shape.fields.size()) {
    if (source == RecordSource::Text) return fail(EngineError::serialization("trailing characters"));
    return fail(EngineError::serialization(fmt::format("invalid length {}, expected fewer elements in array", given)));
  }
  return record;
}

// The pointer leads into the borrowed value and lasts no longer than it. A member holding JSON
// null is found, not absent. In an array with `skip` 1, field 2 is element 3.
template <typename J>
const J* RecordFields<J>::find(std::size_t index) const {
  if (value_->is_object()) {
    auto found = value_->find(std::string(fields_[index]));
    return found == value_->end() ? nullptr : &*found;
  }
  const std::size_t position = skip_ + index;
  return position < value_->size() ? &(*value_)[position] : nullptr;
}

template <typename J>
Result<const J*> RecordFields<J>::require(std::size_t index) const {
  if (const J* found = find(index)) return found;
  return fail(missing_field(fields_[index]));
}

// An array that passed `open` can still fail here: `array_min` may allow a length that leaves out
// a field not marked in `defaulted`.
template <typename J>
Result<void> RecordFields<J>::require_present() const {
  for (std::size_t index = 0; index < fields_.size(); ++index) {
    if (is_defaulted(defaulted_, index)) continue;
    CORVANE_CHECK(require(index));
  }
  return {};
}

template <typename J>
Result<std::string> read_string(const J& value, std::string_view field) {
  if (!value.is_string()) return fail(wrong_type(value, "a string", field));
  return value.template get<std::string>();
}

template <typename J>
Result<bool> read_bool(const J& value, std::string_view field) {
  if (!value.is_boolean()) return fail(wrong_type(value, "a boolean", field));
  return value.template get<bool>();
}

template <typename J>
Result<std::vector<std::string>> read_string_list(const J& value, std::string_view field) {
  if (!value.is_array()) return fail(wrong_type(value, "a sequence", field));
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const J& element : value) {
    CORVANE_TRY(text, read_string(element, field));
    list.push_back(std::move(text));
  }
  return list;
}

template <typename J>
Result<std::uint64_t> read_unsigned(const J& value, std::string_view field, std::uint64_t max,
                                    std::string_view expected) {
  // Numbers such as 1.0 or 1e3 are held as floating point and refused as a wrong type; an integer
  // out of range gets "invalid value" below.
  if (!value.is_number_integer()) return fail(wrong_type(value, expected, field));
  // A value built in code from a signed integer is held signed; its sign decides, not how it
  // is held.
  const bool negative = !value.is_number_unsigned() && value.template get<std::int64_t>() < 0;
  // The sign has to be settled before the unsigned conversion: -1 would become
  // 18446744073709551615 and pass when `max` is the u64 limit.
  if (!negative) {
    const auto number = value.template get<std::uint64_t>();
    if (number <= max) return number;
  }
  return fail(in_field(
      EngineError::serialization(fmt::format("invalid value: {}, expected {}", describe(value), expected)), field));
}

template <typename J>
Result<std::int64_t> read_signed(const J& value, std::string_view field) {
  // A number held unsigned above INT64_MAX would wrap to a negative one, so it skips the
  // conversion and gets the range error below.
  if (value.is_number_integer() &&
      !(value.is_number_unsigned() && value.template get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return value.template get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    return fail(
        in_field(EngineError::serialization(fmt::format("invalid value: {}, expected i64", describe(value))), field));
  }
  return fail(wrong_type(value, "i64", field));
}

// `read_enum` casts the position straight to its enumeration, so reordering `names` without the
// enumerators changes what a word means.
template <typename J>
Result<std::size_t> read_name(const J& value, std::string_view field, std::span<const std::string_view> names) {
  if (!value.is_string()) return fail(wrong_type(value, "a string", field));
  return name_position(value.template get_ref<const std::string&>(), field, names);
}

template <typename J>
Result<std::size_t> read_unit_name(const J& value, std::string_view field, std::span<const std::string_view> names) {
  // The size is tested before `begin()` is read, since an empty object has no first member.
  // `{"done": null}` reads as "done"; two keys or a non-null value end in the type error.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return name_position(value.begin().key(), field, names);
  }
  if (!value.is_string()) return fail(wrong_type(value, "a string or a one-key map", field));
  return name_position(value.template get_ref<const std::string&>(), field, names);
}

// In the array form the kind is element 0, so the shape that reads the fields afterwards needs
// `skip` 1 to line up.
template <typename J>
Result<std::size_t> read_kind(const J& value, std::string_view field, std::span<const std::string_view> kinds) {
  if (value.is_object()) {
    auto kind = value.find("kind");
    if (kind == value.end()) return fail(in_field(missing_field("kind"), field));
    return read_name(*kind, "kind", kinds);
  }
  if (value.is_array()) {
    if (value.empty()) return fail(in_field(EngineError::serialization("invalid length 0, expected a kind"), field));
    return read_name(value[0], field, kinds);
  }
  return fail(wrong_type(value, "a map tagged by `kind`", field));
}

// The position comes from `text` alone, so it marks the end of the value and not the field at
// fault. For `{"a":1}` plus a newline, `end` goes from 8 to 7.
EngineError place_in(std::string_view text, const EngineError& error) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r')) {
    --end;
  }
  return positioned_error(text, end, error.message());
}

// The templates are defined in this source file, so others can link only to what is instantiated
// here; a new reader or JSON type must be added. `each` and `read_list` take a caller's callable
// and therefore live in the header.
#define CORVANE_RECORD_FIELDS_INSTANTIATE(J)                                                                     \
  template class RecordFields<J>;                                                                                \
  template Result<std::string> read_string<J>(const J&, std::string_view);                                      \
  template Result<bool> read_bool<J>(const J&, std::string_view);                                               \
  template Result<std::vector<std::string>> read_string_list<J>(const J&, std::string_view);                    \
  template Result<std::uint64_t> read_unsigned<J>(const J&, std::string_view, std::uint64_t, std::string_view); \
  template Result<std::int64_t> read_signed<J>(const J&, std::string_view);                                     \
  template Result<std::size_t> read_name<J>(const J&, std::string_view, std::span<const std::string_view>);     \
  template Result<std::size_t> read_unit_name<J>(const J&, std::string_view, std::span<const std::string_view>); \
  template Result<std::size_t> read_kind<J>(const J&, std::string_view, std::span<const std::string_view>);

CORVANE_RECORD_FIELDS_INSTANTIATE(Value)
CORVANE_RECORD_FIELDS_INSTANTIATE(Ordered)

}  // namespace corvane::json
