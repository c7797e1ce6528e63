#pragma once
// Reading the published `tokenLimits` value into the daily `TokenLimits` the model gateway
// applies. Lenient: a value that does not read leaves that limit out; nothing here fails.
// Pure; safe from any thread.

#include <optional>
#include <string_view>

#include "core/json_fwd.h"
#include "routing/token_caps.h"

namespace corvane::routing {

// A JSON non-negative integer, or a string of decimal digits with an optional leading "+",
// that fits in 64 bits; anything else (and 0) is none.
std::optional<std::uint64_t> read_token_count(const json::Value& value);

// `daily` from the first present key of "perDay", "per_day", "daily", "dailyTokens", else
// "total"; `per_segment` from the first object among "perRole", "per_role", "perSegment",
// "per_segment"; `per_model` from the first object among "perModel", "per_model", "models".
TokenLimits parse_token_limits(const json::Value& value);

}  // namespace corvane::routing
