#include "invocation/records.h"

#include <array>
#include <limits>

#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::invocation {
namespace {

constexpr std::array<std::string_view, 4> kGuardActionNames = {"pass", "block", "redact", "flag"};
constexpr std::array<std::string_view, 4> kStageOutcomeNames = {"pass", "deny", "skip", "degraded"};
constexpr std::array<std::string_view, 2> kHeaderOpKindNames = {"set", "remove"};

constexpr std::uint64_t kU8Max = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kRecordU64Max = std::numeric_limits<std::uint64_t>::max();

Result<StageDecision> deserialize_stage_decision(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct StageDecision"));
  CORVANE_TRY(stage, json::string_field(value, "stage"));
  CORVANE_TRY(outcome, json::enum_field<StageOutcome>(value, "outcome", kStageOutcomeNames));
  CORVANE_TRY(micros, json::unsigned_field(value, "micros", kU32Max, "u32"));
  CORVANE_TRY(enforced_at, json::optional_string_field(value, "enforced_at"));
  return StageDecision{std::move(stage), outcome, static_cast<std::uint32_t>(micros), std::move(enforced_at)};
}

Result<HeaderOp> deserialize_header_op(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct HeaderOp"));
  CORVANE_TRY(op, json::enum_field<HeaderOpKind>(value, "op", kHeaderOpKindNames));
  CORVANE_TRY(name, json::string_field(value, "name"));
  CORVANE_TRY(value_ref, json::optional_string_field(value, "valueRef"));
  return HeaderOp{op, std::move(name), std::move(value_ref)};
}

}  // namespace

std::string_view guard_action_name(GuardAction action) { return kGuardActionNames.at(static_cast<std::size_t>(action)); }
std::string_view stage_outcome_name(StageOutcome outcome) { return kStageOutcomeNames.at(static_cast<std::size_t>(outcome)); }
std::string_view header_op_kind_name(HeaderOpKind kind) { return kHeaderOpKindNames.at(static_cast<std::size_t>(kind)); }

json::Value verdict_to_json_value(const Verdict& verdict) {
  json::Value object = json::Value::object();
  object["policy"] = verdict.policy;
  object["tier"] = static_cast<std::uint64_t>(verdict.tier);
  object["action"] = guard_action_name(verdict.action);
  object["detail"] = verdict.detail;
  return object;
}

json::Value consumed_to_json_value(const Consumed& consumed) {
  json::Value object = json::Value::object();
  object["tokens"] = consumed.tokens;
  object["wallMs"] = consumed.wall_ms;
  object["memPeakMb"] = consumed.mem_peak_mb;
  return object;
}

json::Value grants_to_json_value(const Grants& grants) {
  json::Value object = json::Value::object();
  if (grants.plan_grant) object["planGrant"] = *grants.plan_grant;
  if (grants.trust_grant_ref) object["trustGrantRef"] = *grants.trust_grant_ref;
  if (!grants.hitl_approved_rules.empty()) object["hitlApprovedRules"] = grants.hitl_approved_rules;
  return object;
}

json::Value stage_decisions_to_json_value(const std::vector<StageDecision>& decisions) {
  json::Value array = json::Value::array();
  for (const auto& decision : decisions) {
    json::Value object = json::Value::object();
    object["stage"] = decision.stage;
    object["outcome"] = stage_outcome_name(decision.outcome);
    object["micros"] = static_cast<std::uint64_t>(decision.micros);
    if (decision.enforced_at) object["enforced_at"] = *decision.enforced_at;
    array.push_back(std::move(object));
  }
  return array;
}

json::Value intent_to_json_value(const Intent& intent) {
  json::Value object = json::Value::object();
  if (intent.prompt) object["prompt"] = *intent.prompt;
  if (intent.task_summary) object["taskSummary"] = *intent.task_summary;
  if (!intent.parameters.is_null()) object["parameters"] = intent.parameters;
  if (!intent.provenance.empty()) object["provenance"] = provenance_to_json_array(intent.provenance);
  return object;
}

Result<Verdict> deserialize_verdict(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct Verdict"));
  CORVANE_TRY(policy, json::string_field(value, "policy"));
  CORVANE_TRY(tier, json::unsigned_field(value, "tier", kU8Max, "u8"));
  CORVANE_TRY(action, json::enum_field<GuardAction>(value, "action", kGuardActionNames));
  CORVANE_TRY(detail, json::string_field(value, "detail"));
  return Verdict{std::move(policy), static_cast<std::uint8_t>(tier), action, std::move(detail)};
}

Result<Grants> deserialize_grants(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct Grants"));
  Grants grants;
  CORVANE_TRY(plan_grant, json::optional_string_field(value, "planGrant"));
  CORVANE_TRY(trust_grant_ref, json::optional_string_field(value, "trustGrantRef"));
  grants.plan_grant = std::move(plan_grant);
  grants.trust_grant_ref = std::move(trust_grant_ref);
  // Absent means no rules, but an explicit null is a malformed list.
  auto rules = value.find("hitlApprovedRules");
  if (rules != value.end()) {
    if (!rules->is_array()) return fail(json::in_field(json::invalid_type(*rules, "a sequence"), "hitlApprovedRules"));
    for (const auto& rule : *rules) {
      CORVANE_TRY(text, json::read_string(rule, "hitlApprovedRules"));
      grants.hitl_approved_rules.push_back(std::move(text));
    }
  }
  return grants;
}

Result<Consumed> deserialize_consumed(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct Consumed"));
  CORVANE_TRY(tokens, json::unsigned_field(value, "tokens", kRecordU64Max, "u64"));
  CORVANE_TRY(wall_ms, json::unsigned_field(value, "wallMs", kRecordU64Max, "u64"));
  CORVANE_TRY(mem_peak_mb, json::unsigned_field(value, "memPeakMb", kRecordU64Max, "u64"));
  return Consumed{tokens, wall_ms, mem_peak_mb};
}

Result<std::vector<StageDecision>> deserialize_stage_decisions(const json::Value& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<StageDecision> decisions;
  decisions.reserve(value.size());
  for (const auto& element : value) {
    CORVANE_TRY(decision, deserialize_stage_decision(element));
    decisions.push_back(std::move(decision));
  }
  return decisions;
}

Result<std::optional<Intent>> deserialize_intent(const json::Value& value) {
  if (value.is_null()) return std::optional<Intent>();
  CORVANE_CHECK(json::require_object(value, "struct Intent"));
  Intent intent;
  CORVANE_TRY(prompt, json::optional_string_field(value, "prompt"));
  CORVANE_TRY(task_summary, json::optional_string_field(value, "taskSummary"));
  intent.prompt = std::move(prompt);
  intent.task_summary = std::move(task_summary);
  if (auto parameters = value.find("parameters"); parameters != value.end()) intent.parameters = *parameters;
  if (auto provenance = value.find("provenance"); provenance != value.end()) {
    CORVANE_TRY(list, read_provenance_array(*provenance));
    intent.provenance = std::move(list);
  }
  return std::optional<Intent>(std::move(intent));
}

Result<std::optional<std::vector<HeaderOp>>> deserialize_header_ops(const json::Value& value) {
  using List = std::vector<HeaderOp>;
  if (value.is_null()) return std::optional<List>();
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  List ops;
  ops.reserve(value.size());
  for (const auto& element : value) {
    CORVANE_TRY(op, deserialize_header_op(element));
    ops.push_back(std::move(op));
  }
  return std::optional<List>(std::move(ops));
}

std::vector<StageDecision> stage_decisions_from_verdicts(const std::vector<Verdict>& verdicts) {
  std::vector<StageDecision> decisions;
  decisions.reserve(verdicts.size());
  for (const auto& verdict : verdicts) {
    const auto outcome = verdict.action == GuardAction::Block ? StageOutcome::Deny : StageOutcome::Pass;
    decisions.push_back(StageDecision{verdict.policy, outcome, 0, std::nullopt});
  }
  return decisions;
}

}  // namespace corvane::invocation
