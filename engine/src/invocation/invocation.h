#pragma once
// The invocation envelope: one gated call (a model completion, a worker run, an MCP tool call,
// a search, ...) described by who asks, what is asked of which target, with which payload,
// under which grants and trace. Callers build it only with `Invocation::create`, which joins
// the current trace, then add provenance and grants and hand it to the gateway. Building never
// validates; `check_envelope` is the check the gateway's input stage runs.
// A plain value owned by its caller; not shared between threads while it is being filled.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/kinds.h"
#include "invocation/provenance.h"
#include "invocation/outcome.h"
#include "invocation/records.h"
#include "invocation/typed_id.h"
#include "core/json.h"

namespace corvane::invocation {

// Who asks.
struct Principal {
  std::string thread_id;   // required non-empty by the envelope check
  std::string agent_ref;   // "cli", "root", "delegator", "spec_…", …; required non-empty
  std::optional<std::string> plan_id;
  std::optional<std::string> node_id;
  bool investigate = false;  // read-class operations only
  RunMode run_mode = RunMode::Interactive;

  bool operator==(const Principal&) const = default;
};

// What is asked of which target; the kind travels beside it in the invocation.
struct TargetRef {
  std::string id;
  std::string operation;

  bool operator==(const TargetRef&) const = default;
};

class Invocation {
 public:
  // A fresh "ivc_" id; the current trace context's trace id and span as parent, or a fresh
  // "trc_" id and no parent outside every trace scope. Provenance, grants and headers start empty.
  static Invocation create(Principal principal, TargetKind kind, TargetRef target, json::Value payload);

  TypedId invocation_id;
  TypedId trace_id;
  std::optional<std::string> parent_span_id;
  Principal principal;
  TargetKind kind = TargetKind::Model;
  TargetRef target;
  json::Value payload;
  std::vector<Provenance> provenance;
  Grants grants;
  std::map<std::string, json::Value> headers;
  // The contract a hop between actors runs under; none for every other call.
  std::optional<std::string> contract_ref;

 private:
  Invocation() = default;
};

inline constexpr std::string_view kEnvelopePolicy = "floor:envelope";
inline constexpr std::string_view kEnvelopeGuidance =
    "construct invocations via Invocation::new with a complete principal and target";

// None when the envelope is complete; otherwise the denial for the first failing test only.
// Only emptiness is tested (blanks pass), apart from the "ivc_" prefix and an 8-byte minimum.
std::optional<Denial> check_envelope(const Invocation& invocation);

// The caller type derived from the principal's agent reference (and, for references outside
// the known list, from whether it names both a plan and a node).
CallerType caller_type_of(const Principal& principal);

}  // namespace corvane::invocation
