/*
 * Reads a JSON object into `TokenLimits`, trying several spellings of each key in a fixed order.
 * The numbers all pass through `read_token_count`, which turns 0 and unreadable values into none,
 * so a limit that is stored is greater than 0.
 */
#include "routing/token_limits.h"

#include <array>
#include <limits>

#include "core/json.h"

namespace corvane::routing {
namespace {

std::optional<std::uint64_t> parse_digits(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches both an empty string and a lone "+", which would otherwise come out as 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit of 5 gives exactly the 64-bit maximum and a 6
    // is refused.
    if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

template <std::size_t N>
std::map<std::string, std::uint64_t> parse_token_limit_map(const json::Value& value,
                                                           const std::array<std::string_view, N>& keys) {
  std::map<std::string, std::uint64_t> out;
  for (std::string_view key : keys) {
    const json::Value* member = json::member(value, key);
    if (member == nullptr || !member->is_object()) continue;
    for (auto it = member->begin(); it != member->end(); ++it) {
      // An entry that does not read is left out alone: {"a": "12", "b": 0} keeps only "a".
      if (auto count = read_token_count(*it)) out.emplace(it.key(), *count);
    }
    // The first object wins even if it gave no entries; later spellings are not merged in.
    break;
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> read_token_count(const json::Value& value) {
  std::optional<std::uint64_t> count;
  // Unsigned comes first because values above the signed maximum would not survive the signed read
  // below.
  if (value.is_number_unsigned()) {
    count = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    count = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else if (value.is_string()) {
    count = parse_digits(value.get_ref<const std::string&>());
  }
  if (count && *count == 0) return std::nullopt;
  return count;
}

TokenLimits parse_token_limits(const json::Value& value) {
  TokenLimits limits;
  if (!value.is_object()) return limits;
  const json::Value* daily = nullptr;
  for (std::string_view key : {"perDay", "per_day", "daily", "dailyTokens"}) {
    // Presence decides, not readability: {"perDay": 0, "total": 500} leaves no daily limit,
    // because "perDay" was found.
    if ((daily = json::member(value, key)) != nullptr) break;
  }
  if (daily == nullptr) daily = json::member(value, "total");
  if (daily != nullptr) limits.daily = read_token_count(*daily);
  limits.per_segment = parse_token_limit_map(
      value, std::array<std::string_view, 4>{"perRole", "per_role", "perSegment", "per_segment"});
  limits.per_model = parse_token_limit_map(value, std::array<std::string_view, 3>{"perModel", "per_model", "models"});
  return limits;
}

}  // namespace corvane::routing
