#pragma once
// The framing of a planner relay reply and the usage record at its end. A reply body is the
// reply text, optionally followed by U+001E (the record separator) and the JSON of a
// `PlannerUsage`; the usage becomes one line on the notice channel, "cloud planner · {} in /
// {} out tokens", with " · ${:.4f}" of the credit when some was consumed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::llm::relay {

// U+001E in UTF-8.
inline constexpr std::string_view kRelayUsageSeparator = "\x1e";

struct PlannerUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t consumed_micro_usd = 0;

  bool operator==(const PlannerUsage&) const = default;
};

struct RelayReplyParts {
  std::string_view reply;
  std::optional<std::string_view> usage;  // after the first separator, when there is one
};

RelayReplyParts split_relay_reply(std::string_view body);

// One JSON object with optional "inputTokens", "outputTokens", "consumedMicroUsd" (signed
// 64-bit integers); other keys skipped; a repeated key, a wrong type or anything after the
// object fails. The text is trimmed first.
Result<PlannerUsage> parse_planner_usage(std::string_view text);

// The notice line, or none when neither count is above zero.
std::optional<std::string> planner_usage_line(const PlannerUsage& usage);

// Publishes the usage line of a trailer; a trailer that does not read publishes nothing.
void report_planner_usage(std::string_view usage_text);

}  // namespace corvane::llm::relay
