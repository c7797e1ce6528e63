/*
 * Reads unsigned decimal numbers from text and from environment settings. The strict parser takes
 * digits alone, and the settings functions share a wrapper that also allows one leading plus sign.
 */
#include "core/decimal_number.h"

#include <charconv>

#include "core/seams.h"

namespace corvane {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Catches overflow: 18446744073709551615 is accepted, and one more gives none instead of a
  // wrapped value.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

namespace {

// The settings' form: digits with one optional leading "+".
std::optional<std::uint64_t> parse_setting_u64(std::string_view text) {
  // Only one sign is removed, so "+5" gives 5, while "++5" and a bare "+" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_decimal_u64(text);
}

}  // namespace

std::optional<std::uint64_t> env_u64(std::string_view name) {
  auto value = env_get(name);
  if (!value) return std::nullopt;
  return parse_setting_u64(*value);
}

std::uint64_t env_u64_setting(std::string_view name, std::uint64_t fallback, std::string_view what,
                              std::uint64_t minimum) {
  return env_number_setting<std::uint64_t>(name, fallback, what,
                                           [minimum](std::string_view text) -> std::optional<std::uint64_t> {
                                             // A number below the minimum is reported as none,
                                             // exactly like malformed text, so
                                             // `env_number_setting` sees a single kind of refusal.
                                             auto value = parse_setting_u64(text);
                                             if (!value || *value < minimum) return std::nullopt;
                                             return value;
                                           });
}

}  // namespace corvane
