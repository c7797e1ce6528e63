/*
 * Names outcome variants, maps them to action statuses, and writes or reads the text and JSON
 * forms of denials, suspension boundaries and metering records. A suspension travels inside an
 * outcome's detail: suspension_from_outcome walks down to the boundary object and gives it to
 * deserialize_suspend_boundary, which reads the keys suspend_boundary_to_json_value writes. The
 * strict reader reports what is wrong, while the outcome reader turns a mismatch into an empty
 * optional.
 */
#include "invocation/outcome.h"

#include <fmt/format.h>

#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::invocation {
namespace {

// Indexed by the variant's code, in parallel with kOutcomeStatusNames: code 4 is "CircuitOpen"
// here and "circuit_open" there.
constexpr std::array<std::string_view, 7> kOutcomeDisplayNames = {
    "Ok", "Denied", "Error", "Timeout", "CircuitOpen", "ResourceExceeded", "Suspended",
};

}  // namespace

std::string_view outcome_status_name(OutcomeVariant variant) {
  return kOutcomeStatusNames.at(static_cast<std::size_t>(variant));
}

std::string_view outcome_variant_display(OutcomeVariant variant) {
  return kOutcomeDisplayNames.at(static_cast<std::size_t>(variant));
}

ActionStatus action_status_of(OutcomeVariant variant) {
  // There is no default case, so a compiler that checks enumeration switches can point out a new
  // variant. The return after the switch also gives Failed to a code outside the enumeration.
  switch (variant) {
    case OutcomeVariant::Ok: return ActionStatus::Ok;
    case OutcomeVariant::Denied: return ActionStatus::Denied;
    case OutcomeVariant::Suspended: return ActionStatus::NeedsApproval;
    case OutcomeVariant::Error:
    case OutcomeVariant::Timeout:
    case OutcomeVariant::CircuitOpen:
    case OutcomeVariant::ResourceExceeded: break;
  }
  return ActionStatus::Failed;
}

std::string denial_line(const Denial& denial) {
  return fmt::format("{}: {} \u2014 {}", denial.policy, denial.reason, denial.guidance);
}

json::Value suspend_boundary_to_json_value(const SuspendBoundary& boundary) {
  json::Value object = json::Value::object();
  object["kind"] = boundary.kind;
  object["point"] = boundary.point;
  // Without a caller reference the key is left out, not written as null.
  if (boundary.caller_ref) object["callerRef"] = *boundary.caller_ref;
  object["targetRef"] = boundary.target_ref;
  object["operation"] = boundary.operation;
  return object;
}

Result<SuspendBoundary> deserialize_suspend_boundary(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct SuspendBoundary"));
  CORVANE_TRY(kind, json::string_field(value, "kind"));
  CORVANE_TRY(point, json::string_field(value, "point"));
  CORVANE_TRY(caller_ref, json::optional_string_field(value, "callerRef"));
  CORVANE_TRY(target_ref, json::string_field(value, "targetRef"));
  CORVANE_TRY(operation, json::string_field(value, "operation"));
  return SuspendBoundary{std::move(kind), std::move(point), std::move(caller_ref), std::move(target_ref),
                         std::move(operation)};
}

std::optional<SuspensionRecord> suspension_from_outcome(const InvocationOutcome& outcome, std::string first,
                                                        std::string second, std::string third, std::string fourth) {
  // The variant alone is not enough: a Suspended outcome whose detail is null also gives no
  // record.
  if (outcome.variant != OutcomeVariant::Suspended || !outcome.detail.is_object()) return std::nullopt;
  auto suspension = outcome.detail.find("suspension");
  if (suspension == outcome.detail.end() || !suspension->is_object()) return std::nullopt;
  auto boundary_value = suspension->find("boundary");
  if (boundary_value == suspension->end()) return std::nullopt;
  // A boundary that does not read means "not a suspension"; its error is not reported.
  auto boundary = deserialize_suspend_boundary(*boundary_value);
  if (!boundary) return std::nullopt;
  // The outcome is const, so the behavior is copied. A missing "behavior" becomes null, which
  // makes it indistinguishable from an explicit null.
  auto behavior = suspension->find("behavior");
  return SuspensionRecord{{std::move(first), std::move(second), std::move(third), std::move(fourth)},
                          std::move(*boundary),
                          behavior == suspension->end() ? json::Value() : *behavior};
}

// The detail is JSON printed into a string, so a reader has to parse it again. For a CircuitOpen
// call to a model it holds "class":"model" and "status":"circuit_open", the journal's spelling.
// The action is Flag whatever the variant, Ok included.
Verdict metering_verdict(TargetKind kind, std::string_view target_id, std::string_view operation,
                         OutcomeVariant variant, const Consumed& consumed) {
  json::Value detail = json::Value::object();
  detail["class"] = target_kind_name(kind);
  detail["consumed"] = consumed_to_json_value(consumed);
  detail["operation"] = operation;
  detail["status"] = outcome_status_name(variant);
  detail["target"] = target_id;
  return Verdict{std::string(kMeterPolicy), 0, GuardAction::Flag, json::to_compact(detail)};
}

}  // namespace corvane::invocation
