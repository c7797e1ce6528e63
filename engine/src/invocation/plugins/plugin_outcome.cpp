/*
 * Reads a plugin's JSON reply into an outcome and maps decisions to and from their wire names. One
 * array of names serves both directions and the reply reader, so its order must follow the
 * enumeration's codes. Reading stops at the first member that fails, and the error is returned
 * instead of a half-filled outcome.
 */
#include "invocation/plugins/plugin_outcome.h"

#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::invocation::plugins {

std::string_view plugin_decision_name(PluginDecision decision) {
  return kPluginDecisionNames[static_cast<std::size_t>(decision)];
}

std::optional<PluginDecision> parse_plugin_decision(std::string_view name) {
  for (std::size_t code = 0; code < kPluginDecisionNames.size(); ++code) {
    if (kPluginDecisionNames[code] == name) return static_cast<PluginDecision>(code);
  }
  return std::nullopt;
}

PluginOutcome proceed_outcome() {
  PluginOutcome outcome;
  outcome.decision = PluginDecision::Proceed;
  return outcome;
}

Result<PluginOutcome> deserialize_plugin_outcome(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct PluginOutcome"));
  PluginOutcome outcome;
  // JSON null and the string "null" differ here: the first leaves the decision unset, the second
  // gives PluginDecision::Null.
  if (const json::Value* decision = json::present_member(value, "decision")) {
    CORVANE_TRY(parsed, json::read_enum<PluginDecision>(*decision, "decision", kPluginDecisionNames));
    outcome.decision = parsed;
  }
  // Found with find, not present_member, so an explicit null still goes to deserialize_intent.
  // "headerOps" and "reason" likewise hand a null to their readers.
  if (auto intent = value.find("mutatedIntent"); intent != value.end()) {
    auto parsed = deserialize_intent(*intent);
    if (!parsed) return fail(json::in_field(parsed.error(), "mutatedIntent"));
    outcome.mutated_intent = std::move(*parsed);
  }
  if (const json::Value* result = json::present_member(value, "mutatedResult")) outcome.mutated_result = *result;
  if (auto ops = value.find("headerOps"); ops != value.end()) {
    auto parsed = deserialize_header_ops(*ops);
    if (!parsed) return fail(json::in_field(parsed.error(), "headerOps"));
    outcome.header_ops = std::move(*parsed);
  }
  if (auto reason = value.find("reason"); reason != value.end()) {
    CORVANE_TRY(text, json::read_string(*reason, "reason"));
    outcome.reason = std::move(text);
  }
  // Any JSON value is taken as it stands. An explicit null ends up the same as no detail.
  if (auto detail = value.find("detail"); detail != value.end()) outcome.detail = *detail;
  return outcome;
}

}  // namespace corvane::invocation::plugins
