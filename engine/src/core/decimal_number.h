#pragma once
// Unsigned decimal numbers as settings and version texts write them: ASCII digits only.
// Pure functions over the text, except `env_u64`, which reads the environment.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// The number the digits spell; none for an empty text, any other character (signs and blanks
// included) or a value beyond 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view digits);

// A count or period setting (`CORVANE_*_SECS`, `CORVANE_RESIDENT_CAP`): the raw value of the
// variable as an unsigned 64-bit decimal number, digits only with one optional leading "+"
// and no blanks; none when unset, empty, anything else, or too large for 64 bits (the
// caller's default).
std::optional<std::uint64_t> env_u64(std::string_view name);

// `env_u64` for a setting with a default. Unset or empty gives `fallback` quietly; a value that
// is not such a number, or is below `minimum`, gives it after saying so once
// ("{name}={value} is not {what}; using {fallback}", see `warn_refused_setting`).
std::uint64_t env_u64_setting(std::string_view name, std::uint64_t fallback, std::string_view what,
                              std::uint64_t minimum = 0);

}  // namespace corvane
