#pragma once
// The strict reader of records given as JSON, shared by every area that reads one. A record
// arrives as a JSON object (members by name) or as a JSON array of its field values in
// declared order. Errors are Serialization errors in the JSON reader's words: "missing field
// `id`", "invalid type: null, expected a string for field `configRef`", "unknown field
// `notes`, expected `category` or `tags`", "invalid length 4, expected struct RoleRules with
// 5 elements", "unknown variant `Running`, expected one of `running`, `stopped`, `done`".
//
// Works over both JSON value types: `json::Ordered` keeps an object's members in the order of
// the text it was read from, `json::Value` in byte-wise key order. Pure; no state.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::json {

// What a key that is not one of the record's fields costs.
enum class UnknownKeys { Skip, Refuse };

// Where the record was read from. An array with more values than the record has fields is
// "trailing characters" when read from JSON text (the text goes on past the record's end) and
// "invalid length {n}, expected fewer elements in array" when read from a parsed value.
enum class RecordSource { Value, Text };

// A record's form, usually a constant beside its reader.
struct RecordShape {
  std::string_view what;                     // names the record in errors: "struct LoopDef"
  std::span<const std::string_view> fields;  // its keys in declared order
  // An array must hold at least this many values (every field up to the last one that an
  // array may not leave out).
  std::size_t array_min = 0;
  // Bit i set: field i reads as its default when absent. Such fields are passed over by
  // `require_present`, and by the count a too short array reports.
  std::uint64_t defaulted = 0;
  // Leading array elements that belong to the caller (a tagged union's "kind").
  std::size_t skip = 0;
  UnknownKeys unknown = UnknownKeys::Skip;
};

// The fields of one record as given, by name or by position. Borrows the value and the
// shape's field list: both must outlive it.
template <typename J>
class RecordFields {
 public:
  // Refuses a value that is neither an object nor an array ("invalid type: …, expected
  // {what}"), an array of the wrong length, and (with UnknownKeys::Refuse) the first key met
  // that is not a field.
  static Result<RecordFields> open(const J& value, const RecordShape& shape,
                                   RecordSource source = RecordSource::Value);

  // The field's value; null when it is absent.
  const J* find(std::size_t index) const;
  // The field's value; "missing field `name`" when it is absent.
  Result<const J*> require(std::size_t index) const;
  std::string_view name(std::size_t index) const { return fields_[index]; }

  // Calls `read(index, value)` -> Result<void> for each given field in the order it comes
  // (an object's members in the object's order, an array's values by position) and stops at
  // the first error. Keys that are not fields are passed over.
  template <typename Read>
  Result<void> each(Read&& read) const;
  // "missing field `name`" for the first field in declared order that is absent and not
  // defaulted.
  Result<void> require_present() const;

 private:
  const J* value_ = nullptr;
  std::span<const std::string_view> fields_;
  std::uint64_t defaulted_ = 0;
  std::size_t skip_ = 0;
};

// The position of `key` among `fields`; `fields.size()` when it is none of them.
std::size_t field_position(std::span<const std::string_view> fields, std::string_view key);

// The readers of field values. `field` names the field in errors ("… for field `name`");
// empty, the error names no field.
template <typename J>
Result<std::string> read_string(const J& value, std::string_view field);
// Only the literals true and false ("expected a boolean").
template <typename J>
Result<bool> read_bool(const J& value, std::string_view field);
// A JSON array of strings ("expected a sequence", each element "expected a string").
template <typename J>
Result<std::vector<std::string>> read_string_list(const J& value, std::string_view field);
// A JSON array whose elements `read(element)` -> Result<T> reads, stopping at the first error
// ("expected a sequence" when it is no array).
template <typename T, typename J, typename Read>
Result<std::vector<T>> read_list(const J& value, std::string_view field, Read&& read);
// A JSON integer from 0 to `max` (no fraction, no exponent); `expected` names the range
// ("u32", "u64") in errors.
template <typename J>
Result<std::uint64_t> read_unsigned(const J& value, std::string_view field, std::uint64_t max,
                                    std::string_view expected);
template <typename J>
Result<std::int64_t> read_signed(const J& value, std::string_view field);
// The position of a string in `names`, compared byte for byte.
template <typename J>
Result<std::size_t> read_name(const J& value, std::string_view field, std::span<const std::string_view> names);
// As `read_name`, also accepting an object whose only key is one of the names, with null.
template <typename J>
Result<std::size_t> read_unit_name(const J& value, std::string_view field, std::span<const std::string_view> names);
// The variant of a tagged union: its "kind" member (object form) or its first element
// (array form), one of `kinds`.
template <typename J>
Result<std::size_t> read_kind(const J& value, std::string_view field, std::span<const std::string_view> kinds);

// As `read_name`, giving the enumeration whose values count the names in order.
template <typename Enum, typename J, std::size_t N>
Result<Enum> read_enum(const J& value, std::string_view field, const std::array<std::string_view, N>& names) {
  auto index = read_name(value, field, std::span<const std::string_view>(names));
  if (!index) return tl::unexpected(std::move(index).error());
  return static_cast<Enum>(*index);
}

// Members of a record read by name, for readers that take only the object form.
// Refuses anything but a JSON object: "invalid type: …, expected {what}" ("struct Verdict").
template <typename J>
Result<void> require_object(const J& value, std::string_view what) {
  if (!value.is_object()) return tl::unexpected(invalid_type(value, what));
  return {};
}
// The member, or null when it is absent or JSON null.
template <typename J>
const J* present_member(const J& object, std::string_view key) {
  const J* found = member(object, key);
  return found && !found->is_null() ? found : nullptr;
}
// A required member read by `read_unsigned`.
template <typename J>
Result<std::uint64_t> unsigned_field(const J& object, std::string_view key, std::uint64_t max, std::string_view expected) {
  auto found = required_field(object, key);
  if (!found) return tl::unexpected(std::move(found).error());
  return read_unsigned(**found, key, max, expected);
}
// A required member read by `read_enum`.
template <typename Enum, typename J, std::size_t N>
Result<Enum> enum_field(const J& object, std::string_view key, const std::array<std::string_view, N>& names) {
  auto found = required_field(object, key);
  if (!found) return tl::unexpected(std::move(found).error());
  return read_enum<Enum>(**found, key, names);
}

// "{inner message} for field `{field}`"; `inner` unchanged when `field` is empty.
EngineError in_field(const EngineError& inner, std::string_view field);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": a list of accepted names in errors.
std::string expected_names(std::span<const std::string_view> names);
// "unknown variant `{word}`, expected {expected_names(names)}": the one wording of a name that
// is none of a fixed set, for readers that report it in a text of their own.
std::string unknown_variant_message(std::string_view word, std::span<const std::string_view> names);
// That message as a Serialization error, followed by " for field `{field}`" when `field` is
// not empty.
EngineError unknown_variant(std::string_view word, std::span<const std::string_view> names,
                            std::string_view field = {});

// Appends "at line {l} column {c}" of where reading stopped in `text` (its last value byte)
// to an error raised while reading a record out of that text's parsed value.
EngineError place_in(std::string_view text, const EngineError& error);

template <typename T, typename J, typename Read>
Result<std::vector<T>> read_list(const J& value, std::string_view field, Read&& read) {
  if (!value.is_array()) {
    return tl::unexpected(field.empty() ? invalid_type(value, "a sequence") : field_invalid_type(value, "a sequence", field));
  }
  std::vector<T> list;
  list.reserve(value.size());
  for (const J& element : value) {
    Result<T> item = read(element);
    if (!item) return tl::unexpected(std::move(item).error());
    list.push_back(std::move(*item));
  }
  return list;
}

template <typename J>
template <typename Read>
Result<void> RecordFields<J>::each(Read&& read) const {
  if (value_->is_object()) {
    for (auto member = value_->begin(); member != value_->end(); ++member) {
      const std::size_t index = field_position(fields_, member.key());
      if (index == fields_.size()) continue;
      Result<void> done = read(index, member.value());
      if (!done) return done;
    }
    return {};
  }
  for (std::size_t position = skip_; position < value_->size(); ++position) {
    Result<void> done = read(position - skip_, (*value_)[position]);
    if (!done) return done;
  }
  return {};
}

}  // namespace corvane::json
