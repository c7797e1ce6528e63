#pragma once
// What a plugin answers for one `PluginEvent`: the `PluginOutcome`, with its optional
// decision, replacement intent or result, header operations, reason and detail. Built-ins
// return it directly; an external plugin's reply object is read into it. What each decision
// does to the invocation is the plugin runtime's rule, not this record's. Plain values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/records.h"
#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation::plugins {

// A plugin's verdict. "null" is a decision of its own: an outcome without any decision is
// not the same as one whose decision is `Null`.
enum class PluginDecision : std::uint8_t { Allow, Deny, Proceed, Null, Suspend };
inline constexpr std::array<std::string_view, 5> kPluginDecisionNames = {"allow", "deny", "proceed", "null", "suspend"};
std::string_view plugin_decision_name(PluginDecision decision);
// Exactly one of the five wire names; none for anything else.
std::optional<PluginDecision> parse_plugin_decision(std::string_view name);

struct PluginOutcome {
  std::optional<PluginDecision> decision;
  std::optional<Intent> mutated_intent;
  std::optional<json::Value> mutated_result;
  std::optional<std::vector<HeaderOp>> header_ops;
  std::string reason;
  json::Value detail;  // null when none

  bool operator==(const PluginOutcome&) const = default;
};

// Decision proceed and every other field at its default.
PluginOutcome proceed_outcome();

// Reads a plugin's reply object: "decision" (one of the five names; null or absent is no
// decision), "mutatedIntent", "mutatedResult" (null is absent), "headerOps", "reason" (a
// string when present) and "detail"; other keys are ignored. Anything else is refused with a
// Serialization error naming the key.
Result<PluginOutcome> deserialize_plugin_outcome(const json::Value& value);

}  // namespace corvane::invocation::plugins
