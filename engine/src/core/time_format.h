#pragma once
// RFC 3339 timestamps as the engine writes and reads them: UTC with the "+00:00" offset (or,
// where a file asks for it, "Z") and 0, 3, 6 or 9 fraction digits on output; any offset, "Z"
// and any fraction on input.

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane {

using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// e.g. format_rfc3339(t, 6) == "2026-12-16T20:19:11.123456+00:00". Digits outside {0,3,6,9}
// are rounded up to the next allowed count.
std::string format_rfc3339(WallTime time, int fraction_digits);
// How a UTC time ends: "+00:00" or "Z".
enum class UtcSuffix { Offset, Z };

// With the fewest fraction digits (0, 3, 6 or 9) that keep the time exact:
// "2025-01-31T09:05:00.250+00:00", or with UtcSuffix::Z "2025-01-31T09:05:00.250Z".
std::string format_rfc3339_exact(WallTime time, UtcSuffix suffix = UtcSuffix::Offset);
// The current wall time (`wall_now`), as `format_rfc3339_exact` writes it.
std::string now_rfc3339();

// Errors are Validation errors naming the text: "invalid RFC 3339 time `x`".
Result<WallTime> parse_rfc3339(std::string_view text);

}  // namespace corvane
