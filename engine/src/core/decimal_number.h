#pragma once
// Unsigned decimal numbers as settings and version texts write them: ASCII digits only.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// The number the digits spell; none for an empty text, any other character (signs and blanks
// included) or a value beyond 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view digits);

}  // namespace corvane
