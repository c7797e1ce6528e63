#pragma once
// Internal: the strict recursive-descent reader behind json::parse. Kept apart from json.h so
// that the reader's details do not leak into every includer.

#include <string_view>

#include "core/json.h"

namespace corvane::json::detail {

// Nesting deeper than `max_depth` (the top value's brackets count as one) is refused.
template <typename J>
Result<J> parse_strict(std::string_view text, int max_depth = kMaxDepth);

// One value starting at `position` (white space before it skipped), the rest of the text
// ignored, a repeated key taking its last value. Errors are positioned in the whole text.
template <typename J>
Result<J> parse_embedded(std::string_view text, size_t position);

}  // namespace corvane::json::detail
