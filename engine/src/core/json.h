#pragma once
// The engine's one JSON layer over nlohmann::json. Readers are strict (duplicate keys,
// trailing characters, depth over 128 and bad types are refused with positioned messages);
// writers come in three forms: compact with byte-sorted keys for untyped values, compact in
// declared order for records (`ordered_json`), and the 2-space pretty form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::json {

inline constexpr int kMaxDepth = 128;

// Parses one complete JSON document. Errors are Serialization errors such as
// "duplicate field `x` at line 1 column 12" or "trailing characters at line 1 column 5".
Result<Value> parse(std::string_view text);
Result<Ordered> parse_ordered(std::string_view text);

// Reads one value embedded in other text, such as the JSON object inside a model's reply:
// the value that starts at byte `position` (white space before it skipped); whatever follows
// it is ignored; a repeated key takes its last value; nesting deeper than kMaxDepth, and
// everything else `parse` refuses inside the value, fails with a message positioned in the
// whole text.
Result<Value> parse_embedded(std::string_view text, size_t position);

// Compact text; objects in their container's order. Invalid UTF-8 is replaced, never thrown.
std::string to_compact(const Value& value);
std::string to_compact(const Ordered& value);
// Two-space indentation, ": " after keys.
std::string to_pretty(const Value& value);
std::string to_pretty(const Ordered& value);

// Field access for strict record readers. Each returns a Serialization error naming the
// field: "missing field `name`" or "invalid type: string, expected u64 for field `name`".
// Null counts as absent for the optional forms.
template <typename J> Result<std::string> string_field(const J& object, std::string_view name);
template <typename J> Result<std::optional<std::string>> optional_string_field(const J& object, std::string_view name);
template <typename J> Result<std::uint64_t> u64_field(const J& object, std::string_view name);
template <typename J> Result<std::optional<std::uint64_t>> optional_u64_field(const J& object, std::string_view name);
template <typename J> Result<std::int64_t> i64_field(const J& object, std::string_view name);
template <typename J> Result<double> f64_field(const J& object, std::string_view name);
template <typename J> Result<bool> bool_field(const J& object, std::string_view name);
template <typename J> Result<std::optional<bool>> optional_bool_field(const J& object, std::string_view name);
// "missing field `name`": the one wording of an absent field, as a Serialization error, and
// its text for readers that wrap it in their own (a place in the text, a row, a file).
std::string missing_field_message(std::string_view name);
EngineError missing_field(std::string_view name);
// The field itself (any type); "missing field `name`" when absent.
template <typename J> Result<const J*> required_field(const J& object, std::string_view name);

// The keys of an object in its own order (byte order for `Value`, text order for `Ordered`);
// empty for anything that is not an object.
template <typename J> std::vector<std::string> collect_map_keys(const J& value);

// The member `name` of `object`; null when `object` is not an object or has no such member.
template <typename J> const J* member(const J& object, std::string_view name);

// "invalid type: {what value is}, expected {expected}".
template <typename J> EngineError invalid_type(const J& value, std::string_view expected);
// The same for the member `name`: "invalid type: …, expected {expected} for field `name`".
template <typename J> EngineError field_invalid_type(const J& value, std::string_view expected, std::string_view name);
// serde-style description of a value's type: "string \"abc\"", "integer `5`", "map", "sequence".
template <typename J> std::string describe(const J& value);

}  // namespace corvane::json
