#pragma once
// The small records that evaluators, the gateway, the journal and plugins exchange: verdicts,
// stage decisions, grants, consumption, intents and header operations. Each has a JSON
// writer and a strict reader. Writers build `json::Value` objects, whose keys always print in
// ascending byte order. Readers take a parsed value, accept members in any order, ignore
// members they do not know, compare enumeration names exactly and refuse the whole record
// (naming the key or the refused string) when a required member is missing or mistyped.
// Plain values: copied freely, never shared or locked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/provenance.h"
#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation {


// What one evaluator stage asks for. Only `Block` stops an invocation.
enum class GuardAction : std::uint8_t { Pass, Block, Redact, Flag };
std::string_view guard_action_name(GuardAction action);  // "pass", "block", "redact", "flag"

struct Verdict {
  std::string policy;
  std::uint8_t tier = 0;
  GuardAction action = GuardAction::Pass;
  std::string detail;

  bool operator==(const Verdict&) const = default;
};

enum class StageOutcome : std::uint8_t { Pass, Deny, Skip, Degraded };
std::string_view stage_outcome_name(StageOutcome outcome);  // "pass", "deny", "skip", "degraded"

struct StageDecision {
  std::string stage;
  StageOutcome outcome = StageOutcome::Pass;
  std::uint32_t micros = 0;
  std::optional<std::string> enforced_at;

  bool operator==(const StageDecision&) const = default;
};

// The grants an invocation presents.
struct Grants {
  std::optional<std::string> plan_grant;
  std::optional<std::string> trust_grant_ref;
  std::vector<std::string> hitl_approved_rules;

  bool operator==(const Grants&) const = default;
};

// What an invocation used.
struct Consumed {
  std::uint64_t tokens = 0;
  std::uint64_t wall_ms = 0;
  std::uint64_t mem_peak_mb = 0;

  bool operator==(const Consumed&) const = default;
};

// What an invocation is asked to do, as external plugins see (and may rewrite) it.
struct Intent {
  std::optional<std::string> prompt;
  std::optional<std::string> task_summary;
  json::Value parameters;  // null when none
  std::vector<Provenance> provenance;

  bool operator==(const Intent&) const = default;
};

enum class HeaderOpKind : std::uint8_t { Set, Remove };
std::string_view header_op_kind_name(HeaderOpKind kind);  // "set", "remove"

// One header operation returned by an external plugin.
struct HeaderOp {
  HeaderOpKind op = HeaderOpKind::Set;
  std::string name;
  std::optional<std::string> value_ref;

  bool operator==(const HeaderOp&) const = default;
};

// ---- writers ----

json::Value verdict_to_json_value(const Verdict& verdict);
json::Value consumed_to_json_value(const Consumed& consumed);
// The object written under "grants" ({} for empty grants).
json::Value grants_to_json_value(const Grants& grants);
// The array written under "decisions" (also when empty).
json::Value stage_decisions_to_json_value(const std::vector<StageDecision>& decisions);
json::Value intent_to_json_value(const Intent& intent);

// ---- readers ----

Result<Verdict> deserialize_verdict(const json::Value& value);
Result<Grants> deserialize_grants(const json::Value& value);
Result<Consumed> deserialize_consumed(const json::Value& value);
// `value` must be an array; every element is read as one decision.
Result<std::vector<StageDecision>> deserialize_stage_decisions(const json::Value& value);
// Null gives no intent; an object gives the record; anything else is refused.
Result<std::optional<Intent>> deserialize_intent(const json::Value& value);
// Null gives no list; an array gives the list; anything else is refused.
Result<std::optional<std::vector<HeaderOp>>> deserialize_header_ops(const json::Value& value);

// ---- derived records ----

// The decision list of a finished invocation: one per verdict, in order, "deny" for a block
// and "pass" otherwise, with no timing and no enforcement point.
std::vector<StageDecision> stage_decisions_from_verdicts(const std::vector<Verdict>& verdicts);

}  // namespace corvane::invocation
