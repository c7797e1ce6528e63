#pragma once
// What the gateway answers for every invocation: the outcome record with its seven variants,
// the `Denial` of a refused call, and the suspension boundary read back from a suspended
// outcome. Refusals are values here; nothing in the invocation core raises an error to its
// caller. Plain values owned by the caller.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/kinds.h"
#include "invocation/records.h"
#include "core/action_outcome.h"
#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation {

// How an invocation ended; the enumerator value is the variant's code.
enum class OutcomeVariant : std::uint8_t { Ok, Denied, Error, Timeout, CircuitOpen, ResourceExceeded, Suspended };
inline constexpr std::array<std::string_view, 7> kOutcomeStatusNames = {
    "ok", "denied", "error", "timeout", "circuit_open", "resource_exceeded", "suspended",
};
// The JSON name used by the journal, the metering verdict and plugins ("circuit_open").
std::string_view outcome_status_name(OutcomeVariant variant);
// The name for messages ("CircuitOpen").
std::string_view outcome_variant_display(OutcomeVariant variant);
// The status of the agent action the invocation carried out: Ok and Denied as they are, a
// suspension that comes back unsettled NeedsApproval, every other variant Failed.
ActionStatus action_status_of(OutcomeVariant variant);

// Why an invocation was refused.
struct Denial {
  std::string policy;    // "floor:envelope", "floor:authz", "plugin:{public id}", …
  std::string reason;    // what was wrong
  std::string guidance;  // what the caller can do about it

  bool operator==(const Denial&) const = default;
};

// "{policy}: {reason} — {guidance}", the one-line form callers show.
std::string denial_line(const Denial& denial);

struct InvocationOutcome {
  std::string invocation_id;
  std::vector<Verdict> verdicts;  // input then output stage, in order
  std::optional<Denial> denial;
  json::Value result;  // null when the target was not called
  json::Value detail;  // {"detail": …}, {"circuit": {…}}, {"suspension": {…}} or null
  Consumed consumed;
  OutcomeVariant variant = OutcomeVariant::Ok;

  bool operator==(const InvocationOutcome&) const = default;
};

// The boundary at which a call was suspended, as the suspending plugin supplied it.
struct SuspendBoundary {
  std::string kind;
  std::string point;
  std::optional<std::string> caller_ref;
  std::string target_ref;
  std::string operation;

  bool operator==(const SuspendBoundary&) const = default;
};

json::Value suspend_boundary_to_json_value(const SuspendBoundary& boundary);
// Strict: "kind", "point", "targetRef" and "operation" are required strings; "callerRef" is
// an optional string.
Result<SuspendBoundary> deserialize_suspend_boundary(const json::Value& value);

// A suspension read back from an outcome, carrying four strings its reader supplies.
struct SuspensionRecord {
  std::array<std::string, 4> labels;  // as given, in order
  SuspendBoundary boundary;
  json::Value behavior;  // null when absent

  bool operator==(const SuspensionRecord&) const = default;
};

// The suspension of a `Suspended` outcome whose detail holds
// {"suspension": {"boundary": {…}, "behavior": …}}; none for any other outcome or when the
// boundary does not read.
std::optional<SuspensionRecord> suspension_from_outcome(const InvocationOutcome& outcome, std::string first,
                                                        std::string second, std::string third, std::string fourth);

inline constexpr std::string_view kMeterPolicy = "floor:meter";

// The metering verdict of a finished invocation: policy "floor:meter", tier 0, flag, with the
// compact JSON of {"class", "consumed", "operation", "status", "target"} as its detail.
Verdict metering_verdict(TargetKind kind, std::string_view target_id, std::string_view operation,
                         OutcomeVariant variant, const Consumed& consumed);

}  // namespace corvane::invocation
