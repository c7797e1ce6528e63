#pragma once
// What the gateway needs to know about each kind of target before and without calling it:
// one `TargetTraits` record per `TargetKind`, declared here and nowhere else. The kinds'
// names live in kinds.h; the targets themselves in targets/. Kept below the evaluators,
// grants and plugins that read a kind's road, so that none of them needs the target
// interface. Immutable; safe from any thread.

#include <cstdint>
#include <optional>

#include "invocation/kinds.h"

namespace corvane::invocation::targets {

// Where a kind's payload may go: nowhere off the host, always off it (the served MCP servers,
// cells, connectors and search sites), off it when a fleet call dispatches, or as the model
// route decides (chain/builtin/egress_routes.h).
enum class EgressRoute : std::uint8_t { Never, Always, OnDispatch, ModelRoute };
// The grant road of a kind's calls (grant/grant_evaluator.h): the worker gate (registry or
// plan grant), the host gate, the fleet plan, the served lists, or none (the call passes).
enum class GrantRule : std::uint8_t { None, WorkerGate, HostGate, FleetPlan, ServedAdmission };
// Which of the served configuration's lists admits a kind's target ids (grant/served_admission.h).
enum class AdmissionList : std::uint8_t { None, McpServers, Cells, Connectors };
// How a kind's calls are keyed for the breaker: not at all, by the target id, or by the
// target itself from the call (the fetched host of a search, the bound external model).
enum class CircuitKeyForm : std::uint8_t { None, TargetId, PerCall };

// What the gateway needs to know about a kind of target before and without calling it. One
// record per kind, declared here and nowhere else; the gateway's stages read it instead of
// deciding per kind themselves.
struct TargetTraits {
  EgressRoute egress = EgressRoute::Never;
  // Screened by the secret floors: secret egress on the way in, redaction on the way out.
  bool secret_screened = false;
  // Its payload is a prompt and its result model text: the output envelope check and the
  // injection heuristic apply.
  bool model_text = false;
  // The approval rules that cover it besides "any"; none when only "any" does.
  std::optional<ApprovalTargetKind> approval;
  GrantRule grant = GrantRule::None;
  AdmissionList admission = AdmissionList::None;
  ResourceClass resource_class = ResourceClass::Agent;
  CircuitKeyForm circuit_key = CircuitKeyForm::None;

  bool operator==(const TargetTraits&) const = default;
};

// The traits of `kind`; a code outside the twelve kinds is a programming error (throws).
const TargetTraits& traits_of(TargetKind kind);

}  // namespace corvane::invocation::targets

namespace corvane::invocation {

// Each kind to its own class, except microsandbox and artifact (worker) and hop (agent), as the
// kind's traits declare it.
ResourceClass resource_class_of(TargetKind kind);

}  // namespace corvane::invocation
