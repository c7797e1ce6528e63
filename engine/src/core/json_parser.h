#pragma once
// Internal: the strict recursive-descent reader behind json::parse. Kept apart from json.h so
// that the reader's details do not leak into every includer.

#include <string_view>

#include "core/json.h"

namespace corvane::json::detail {

template <typename J>
Result<J> parse_strict(std::string_view text);

}  // namespace corvane::json::detail
