#pragma once
// The small payload records of the targets (search payloads, worker invocations, hits and
// citations), read through the engine's one record reader (core/record_fields.h) with each
// field's reader beside its key: a record arrives as a JSON object, keys it does not list
// ignored, or as an array holding its fields in declaration order with trailing optional ones
// left off. Errors read as the decoder words them: "missing field `url`", "invalid type: ...
// for field `k`", "invalid length 0, expected struct GroundPayload with 2 elements",
// "invalid length 4, expected fewer elements in array". Pure.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation::targets {

struct StructField {
  std::string_view key;
  bool required = false;
  // Reads the present value into the record; `key` names the field in its errors.
  std::function<Result<void>(const json::Value& value)> read;
};

// `record` is the record's name ("GroundPayload"). A JSON null member counts as present and
// is handed to the field's reader, which decides.
Result<void> read_struct(const json::Value& value, std::string_view record, std::initializer_list<StructField> fields);

// A text field read into `out`, which must outlive the `read_struct` call.
StructField string_field(std::string_view key, bool required, std::string& out);

}  // namespace corvane::invocation::targets
