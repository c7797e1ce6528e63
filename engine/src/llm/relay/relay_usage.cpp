/*
 * Cuts the usage trailer off a relay reply, reads it as JSON and words it as one notice line.
 * Splitting only makes views; the trailer is parsed when it is given to `report_planner_usage`,
 * which stops quietly at the first step that yields nothing.
 */
#include "llm/relay/relay_usage.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "llm/relay/notice_channel.h"

namespace corvane::llm::relay {

namespace {

Result<std::int64_t> optional_count(const json::Value& object, std::string_view key) {
  if (!object.contains(key)) return 0;
  return json::i64_field(object, key);
}

}  // namespace

RelayReplyParts split_relay_reply(std::string_view body) {
  // Only the first separator cuts, so a later one stays inside the usage text. A separator at the
  // very end gives an empty usage view, not none. Both views point into `body`, which must outlive
  // them.
  auto separator = body.find(kRelayUsageSeparator);
  if (separator == std::string_view::npos) return {body, std::nullopt};
  return {body.substr(0, separator), body.substr(separator + kRelayUsageSeparator.size())};
}

Result<PlannerUsage> parse_planner_usage(std::string_view text) {
  auto value = json::parse(trim_unicode(text));
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail(json::invalid_type(*value, "struct PlannerUsage"));
  PlannerUsage usage;
  auto input = optional_count(*value, "inputTokens");
  if (!input) return fail(input.error());
  auto output = optional_count(*value, "outputTokens");
  if (!output) return fail(output.error());
  auto consumed = optional_count(*value, "consumedMicroUsd");
  if (!consumed) return fail(consumed.error());
  return PlannerUsage{*input, *output, *consumed};
}

std::optional<std::string> planner_usage_line(const PlannerUsage& usage) {
  // A record with a cost but no tokens gives no line either.
  if (usage.input_tokens <= 0 && usage.output_tokens <= 0) return std::nullopt;
  std::string line = fmt::format("cloud planner \xc2\xb7 {} in / {} out tokens", usage.input_tokens,
                                 usage.output_tokens);
  if (usage.consumed_micro_usd > 0) {
    // Rounded to a ten-thousandth of a dollar in integers, so 1875 µ$ reads $0.0019.
    std::int64_t ten_thousandths = usage.consumed_micro_usd / 100 + (usage.consumed_micro_usd % 100 >= 50 ? 1 : 0);
    // The remainder is padded to four digits: 1234567 µ$ becomes 12346 and prints $1.2346, while
    // 1875 µ$ becomes 19, printed as 0019.
    line += fmt::format(" \xc2\xb7 ${}.{:04}", ten_thousandths / 10000, ten_thousandths % 10000);
  }
  return line;
}

void report_planner_usage(std::string_view usage_text) {
  auto usage = parse_planner_usage(usage_text);
  if (!usage) return;
  if (auto line = planner_usage_line(*usage)) publish_notice(std::move(*line));
}

}  // namespace corvane::llm::relay
