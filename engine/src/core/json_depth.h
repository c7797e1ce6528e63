#pragma once
// `json::parse` with a nesting limit lower than the layer's own kMaxDepth, for file formats
// that allow less. Kept out of json.h, which nearly every file includes, so that this one
// overload does not weigh on every build.

#include <string_view>

#include "core/json.h"

namespace corvane::json {

// `parse`, refusing nesting deeper than `max_depth` levels (the top value's brackets are the
// first) with "recursion limit exceeded at line {l} column {c}".
Result<Value> parse(std::string_view text, int max_depth);

}  // namespace corvane::json
