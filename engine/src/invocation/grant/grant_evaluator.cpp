/*
 * Decides whether an invocation may run, by sending it down one of several roads chosen from the
 * grant rule of its target kind. Worker and host calls first lose any grant reference the caller
 * supplied, then are judged against the worker's manifest and the trust grants held in the shared
 * gate state. Registry passes are cached under a fingerprint of the call, while host crossings are
 * decided afresh each time. A road answers with a pass or with a block that carries its reason,
 * and a passing road may write the admitting grant into the payload.
 */
#include "invocation/grant/grant_evaluator.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/digest.h"
#include "invocation/grant/param_summary.h"
#include "invocation/target_traits.h"
#include "runtime/run_posture.h"

namespace corvane::invocation::grant {
namespace {

using invocation::grant::summarize_param_keys;
using invocation::grant::WorkerGrantView;

// The decision cache's fingerprint: SipHash-1-3 with both keys zero over a byte stream.
class Fingerprint {
 public:
  // The 0xFF byte ends each text, so neighbouring fields cannot run together: "ab" then "c" hashes
  // differently from "a" then "bc". That byte never occurs in valid UTF-8.
  void text(std::string_view value) {
    hasher_.write(value);
    hasher_.write_byte(0xFF);
  }
  void word(std::uint64_t value) { hasher_.write_u64(value); }
  void byte(std::uint8_t value) { hasher_.write_byte(value); }
  std::uint64_t finish() const { return hasher_.finish(); }

 private:
  SipHasher13 hasher_;
};

EvaluationResult pass() { return pass_verdict(); }
EvaluationResult block(std::string detail) { return block_verdict(std::move(detail)); }

// Only the evaluator may name the admitting grant; whatever a caller put there is dropped.
void strip_caller_grant_refs(json::Value& payload) {
  // Clears both places where a reference can be written: the top level, used by the host road, and
  // "invocation", used by the registry road.
  if (!payload.is_object()) return;
  payload.erase("grantRef");
  auto invocation = payload.find("invocation");
  if (invocation != payload.end() && invocation->is_object()) invocation->erase("grantRef");
}

// An empty result means no objection. Both roads that have a manifest ask this before they look at
// grants, so under the overlay no grant can admit a worker above read class.
std::optional<std::string> overlay_refusal(const Invocation& invocation, const WorkerGrantView& manifest) {
  if (!invocation.principal.investigate || manifest.capability_class == OperationClass::Read) return std::nullopt;
  return fmt::format("overlay investigate permits read-class only; {} is {}", invocation.target.id,
                     operation_class_display(manifest.capability_class));
}

// Pairs follow the order of the manifest, not of the caller's JSON, so key order does not change
// the fingerprint. Values are dumped as JSON, which keeps the number 1 apart from the string "1".
// A scoped parameter the caller left out adds no pair.
std::vector<std::pair<std::string, std::string>> scoped_params(const WorkerGrantView& manifest,
                                                                const json::Value& params) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!params.is_object()) return pairs;
  for (const auto& spec : manifest.parameters) {
    if (!spec.scoped) continue;
    auto found = params.find(spec.name);
    if (found != params.end()) pairs.emplace_back(spec.name, found->dump());
  }
  return pairs;
}

// Calls that differ only in parameters not marked scoped get the same fingerprint and so share a
// cached decision. Any new input that can change a registry decision has to be hashed here too, or
// a pass could be reused where it does not hold.
std::uint64_t fingerprint_of(const Invocation& invocation, runtime::RunPostureFlags posture, Zone zone,
                             const std::vector<std::pair<std::string, std::string>>& scoped) {
  Fingerprint hash;
  hash.text(invocation.principal.thread_id);
  hash.word(static_cast<std::uint64_t>(invocation.kind));
  hash.text(invocation.target.id);
  hash.text(invocation.target.operation);
  // The presence flag keeps a missing plan grant apart from one that is an empty string.
  hash.word(invocation.grants.plan_grant ? 1 : 0);
  if (invocation.grants.plan_grant) hash.text(*invocation.grants.plan_grant);
  hash.byte(invocation.principal.investigate ? 1 : 0);
  hash.byte(posture.session_approved ? 1 : 0);
  // The workspace's trust belongs to the run that asks, and runs of several workspaces share
  // the cache.
  hash.byte(posture.workspace_trusted ? 1 : 0);
  // A grant a user's yes left holds only for its own run.
  hash.word(posture.run_id);
  hash.byte(static_cast<std::uint8_t>(zone));
  for (const auto& [name, value] : scoped) {
    hash.text(name);
    hash.text(value);
  }
  return hash.finish();
}

// Here a plan grant is required: with none the call is blocked. For a target id "lint" the grant
// has to cover "worker:lint".
EvaluationResult plan_grant_road(const Invocation& invocation) {
  std::string target = fmt::format("worker:{}", invocation.target.id);
  const auto& plan_grant = invocation.grants.plan_grant;
  if (!plan_grant) return block(fmt::format("no plan grant presented for {}", target));
  if (plan_grant_covers(*plan_grant, target)) return pass();
  return block(fmt::format("plan grant {} does not cover {}", *plan_grant, target));
}

// Manifest and overlay are checked before the cache, so a cached pass cannot skip them. Only
// passes are stored; a blocked call is judged again next time.
EvaluationResult registry_road(const Invocation& invocation, json::Value& payload, WorkerGateState& state) {
  const WorkerGrantView* manifest = state.grant_view(invocation.target.id);
  if (manifest == nullptr) return block(fmt::format("worker {} not in registry", invocation.target.id));
  if (auto refusal = overlay_refusal(invocation, *manifest)) return block(std::move(*refusal));

  json::Value params;
  // A zone that is missing or cannot be read counts as the sandbox.
  Zone zone = Zone::Sandbox;
  if (const json::Value* call = json::member(payload, "invocation"); call != nullptr && call->is_object()) {
    if (const json::Value* given = json::member(*call, "params")) params = *given;
    if (const json::Value* given = json::member(*call, "zone")) zone = zone_from_json(*given).value_or(Zone::Sandbox);
  }
  // One snapshot of the posture serves the fingerprint, the decision and the approval test, so all
  // three agree.
  const runtime::RunPostureFlags posture = runtime::current_run_posture();
  std::uint64_t fingerprint = fingerprint_of(invocation, posture, zone, scoped_params(*manifest, params));

  // Taken before the grants are read and reused when storing. Reading it again at the end could
  // file a decision made from older grants under a newer count.
  std::uint64_t counter = state.change_counter();
  // The payload is new on each call, so a hit still has to write the reference. The test is
  // whether an entry exists; an entry with an empty id passes and writes nothing.
  if (auto cached = state.cached_decision(fingerprint, counter)) {
    set_invocation_grant_ref(payload, *cached);
    return pass();
  }

  auto patterns = parse_plan_grant_patterns(invocation.grants.plan_grant);
  GrantDecision decision = state.read_trust_grants([&](const std::vector<TrustGrant>& grants) {
    return decide_worker_grant(*manifest, params, patterns, zone, posture.workspace_trusted, grants, posture.run_id);
  });
  if (!decision.allowed) return block(render_deny_reason(decision.reason));
  // An allowed decision with a nonzero approval level still blocks unless the session is approved.
  // Since that flag is part of the fingerprint, a pass from an approved session is not found by an
  // unapproved one.
  if (decision.approval_level != 0 && !posture.session_approved) {
    return block(fmt::format("needs-approval: {} ({})", invocation.target.id, summarize_param_keys(params)));
  }
  // Must come before the store below, which moves the id away.
  set_invocation_grant_ref(payload, decision.grant_id);
  state.store_decision(fingerprint, counter, std::move(decision.grant_id));
  return pass();
}

// Parameters are read from the top level of the payload here, not from under "invocation" as on
// the registry road.
EvaluationResult host_road(const Invocation& invocation, json::Value& payload, const WorkerGateState& state) {
  const std::string& id = invocation.target.id;
  const WorkerGrantView* manifest = state.grant_view(id);
  if (manifest == nullptr) return block(fmt::format("host worker {} not in registry", id));
  if (auto refusal = overlay_refusal(invocation, *manifest)) return block(std::move(*refusal));
  json::Value params;
  if (const json::Value* given = json::member(payload, "params")) params = *given;
  auto patterns = parse_plan_grant_patterns(invocation.grants.plan_grant);

  // The whole decision runs inside the callback because `grant` is an iterator into the list lent
  // to it and must not outlive that list.
  return state.read_trust_grants([&](const std::vector<TrustGrant>& grants) -> EvaluationResult {
    if (is_secret_bearing_capability(id)) {
      // An extra gate before the normal decision, not a replacement for it. For example, an allow
      // grant for "sys.env.read" with unconstrained scopes does not count here, so on its own it
      // leads to the secret-denied block.
      bool scoped_grant = std::any_of(grants.begin(), grants.end(), [&](const TrustGrant& grant) {
        return !grant.deny && !scopes_unconstrained(grant.scopes) && subject_matches_worker(grant.subject, id) &&
               scopes_cover_params(grant.scopes, params);
      });
      if (!scoped_grant) {
        return block(fmt::format("secret-denied: '{}' is deny-by-default; needs a per-variable grant", id));
      }
    }
    // The zone is fixed to the host and workspace trust is passed as false, whatever the run's
    // posture says, so a trusted workspace does not help a host crossing.
    GrantDecision decision = decide_worker_grant(*manifest, params, patterns, Zone::Host, false, grants,
                                                 runtime::current_run_posture().run_id);
    if (!decision.allowed) return block(render_deny_reason(decision.reason));
    auto grant = std::find_if(grants.begin(), grants.end(),
                              [&](const TrustGrant& candidate) { return candidate.id == decision.grant_id; });
    // Being allowed is not enough to cross. The end test comes first because the later terms
    // dereference the iterator; a decision whose id is not in the list therefore ends as
    // needs-approval. Elevated workers and ids starting with "transfer.sandbox_to_host" end there
    // too, even with an exact, cleared grant.
    bool cleared = grant != grants.end() && grant->cleared == 1 && grant->subject.kind == SubjectKind::Exact &&
                   !std::string_view(id).starts_with("transfer.sandbox_to_host") && !manifest->elevated;
    if (!cleared) {
      return block(fmt::format("needs-approval: host crossing {} ({})", id, summarize_param_keys(params)));
    }
    if (payload.is_object()) payload["grantRef"] = grant->id;
    return pass();
  });
}

// The overlay is tested first, so a covering plan grant cannot lift it. Unlike the worker road, a
// call without a plan grant passes; with one, "dispatch" must be covered as "sandbox:dispatch".
EvaluationResult fleet_road(const Invocation& invocation) {
  const std::string& operation = invocation.target.operation;
  if (invocation.principal.investigate && (operation == "cancel" || operation == "dispatch")) {
    return block(fmt::format("overlay investigate blocks fleet {} (write-class)", operation));
  }
  const auto& plan_grant = invocation.grants.plan_grant;
  if (!plan_grant) return pass();
  std::string target = fmt::format("sandbox:{}", operation);
  if (plan_grant_covers(*plan_grant, target)) return pass();
  return block(fmt::format("plan grant {} does not cover {}", *plan_grant, target));
}

}  // namespace

bool is_secret_bearing_capability(std::string_view worker_id) {
  return worker_id == "sys.env.read" || worker_id == "file.read.env";
}

void set_invocation_grant_ref(json::Value& payload, std::string_view grant_id) {
  if (grant_id.empty() || !payload.is_object()) return;
  auto invocation = payload.find("invocation");
  if (invocation == payload.end() || !invocation->is_object()) return;
  (*invocation)["grantRef"] = std::string(grant_id);
}

// `fixed_` records that the members were given on purpose, so a null one means not installed and
// does not fall back to the process-wide one.
GrantEvaluator::GrantEvaluator(std::shared_ptr<WorkerGateState> state, std::shared_ptr<const ServedAdmission> admission)
    : fixed_(true), state_(std::move(state)), admission_(std::move(admission)) {}

std::shared_ptr<WorkerGateState> GrantEvaluator::gate_state() const {
  return fixed_ ? state_ : installed_worker_gate_state();
}

std::shared_ptr<const ServedAdmission> GrantEvaluator::served_admission() const {
  return fixed_ ? admission_ : installed_served_admission();
}

EvaluationResult GrantEvaluator::evaluate(EvalContext& context) const {
  const Invocation& invocation = context.invocation;
  json::Value& payload = context.payload;
  switch (targets::traits_of(invocation.kind).grant) {
    case targets::GrantRule::WorkerGate: {
      strip_caller_grant_refs(payload);
      auto state = gate_state();
      // A payload without an "invocation" key, or a missing gate state, sends the call to the plan
      // grant road instead.
      bool registry_call = payload.is_object() && !payload.empty() && payload.contains("invocation");
      if (registry_call && state) return registry_road(invocation, payload, *state);
      return plan_grant_road(invocation);
    }
    case targets::GrantRule::HostGate: {
      strip_caller_grant_refs(payload);
      const std::string& operation = invocation.target.operation;
      auto state = gate_state();
      if (state && (operation == "invoke" || operation == "egress" || operation == "ingress")) {
        return host_road(invocation, payload, *state);
      }
      return pass();
    }
    case targets::GrantRule::FleetPlan:
      return fleet_road(invocation);
    case targets::GrantRule::ServedAdmission: {
      auto admission = served_admission();
      // Only an explicit NotAdmitted blocks; every other answer passes.
      if (check_served_admission(admission.get(), invocation.kind, invocation.target.id) ==
          AdmissionAnswer::NotAdmitted) {
        return block(fmt::format("the served config does not admit {}:{}", target_kind_name(invocation.kind),
                                 invocation.target.id));
      }
      return pass();
    }
    case targets::GrantRule::None:
      return pass();
  }
  return pass();
}

}  // namespace corvane::invocation::grant
