#pragma once
// Internal to loops: the strict field readers shared by the definition and run record
// readers. A record arrives as a JSON object (members by name, unknown names skipped) or as a
// JSON array of its field values in field order. Errors are Serialization errors in the JSON
// reader's words: "missing field `id`", "invalid type: null, expected a string for field
// `configRef`", "unknown variant `Running`, expected one of `running`, `stopped`, …".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace corvane::loops::detail {

// The fields of one record as given, by name or by position.
class RecordFields {
 public:
  // `fields` names the record's fields in order; an array must hold at least `array_min`
  // values (every field up to the last one that cannot be left out) and at most all of them.
  // `skip` leading array elements belong to the caller (a tagged union's "kind").
  // `what` names the record in errors ("struct LoopDef").
  static Result<RecordFields> open(const json::Value& value, std::string_view what,
                                   std::span<const std::string_view> fields, size_t array_min, size_t skip = 0);

  // The field's value; null when it is absent.
  const json::Value* find(size_t index) const;
  // The field's value; "missing field `name`" when it is absent.
  Result<const json::Value*> require(size_t index) const;
  std::string_view name(size_t index) const { return fields_[index]; }

 private:
  const json::Value* value_ = nullptr;
  std::span<const std::string_view> fields_;
  size_t skip_ = 0;
};

Result<std::string> read_string(const json::Value& value, std::string_view field);
// A JSON integer from 0 to `max` (no fraction, no exponent); `expected` names the range
// ("u32", "u64") in errors.
Result<std::uint64_t> read_unsigned(const json::Value& value, std::string_view field, std::uint64_t max,
                                    std::string_view expected);
Result<std::int64_t> read_signed(const json::Value& value, std::string_view field);
// The position of a string in `names`, compared byte for byte.
Result<size_t> read_name(const json::Value& value, std::string_view field, std::span<const std::string_view> names);
// As `read_name`, also accepting an object whose only key is one of the names, with null.
Result<size_t> read_unit_name(const json::Value& value, std::string_view field,
                              std::span<const std::string_view> names);

// The variant of a tagged union: its "kind" member (object form) or its first element
// (array form), one of `kinds`.
Result<size_t> read_kind(const json::Value& value, std::string_view field, std::span<const std::string_view> kinds);

// Appends "at line {l} column {c}" of where reading stopped in `text` (its last value byte)
// to errors that do not name a place yet.
EngineError place_in(std::string_view text, const EngineError& error);

}  // namespace corvane::loops::detail
