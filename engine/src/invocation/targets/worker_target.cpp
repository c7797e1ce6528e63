#include "invocation/targets/worker_target.h"

#include <fmt/format.h>

namespace corvane::invocation::targets {
namespace {

InvocationOutcome denied(Denial denial, json::Value detail) {
  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::Denied;
  outcome.denial = std::move(denial);
  outcome.result = nullptr;
  outcome.detail = std::move(detail);
  return outcome;
}

OutcomeVariant variant_of(WorkerStatus status) {
  switch (status) {
    case WorkerStatus::Ok: return OutcomeVariant::Ok;
    case WorkerStatus::Denied: return OutcomeVariant::Denied;
    case WorkerStatus::Timeout: return OutcomeVariant::Timeout;
    case WorkerStatus::ResourceExceeded: return OutcomeVariant::ResourceExceeded;
    case WorkerStatus::Error:
    case WorkerStatus::Cancelled: return OutcomeVariant::Error;
  }
  return OutcomeVariant::Error;
}

}  // namespace

InvocationOutcome worker_outcome_to_invocation(WorkerOutcome outcome) {
  json::Value worker = json::Value::object();
  worker["invocationId"] = outcome.invocation_id;
  worker["evidence"] = std::move(outcome.evidence);
  worker["artifacts"] = std::move(outcome.artifacts);
  if (outcome.status == WorkerStatus::Cancelled) worker["cancelled"] = true;
  if (outcome.error) {
    worker["error"] = {{"code", std::string(worker_error_code_name(outcome.error->code))},
                       {"message", outcome.error->message}};
  }

  InvocationOutcome out;
  out.variant = variant_of(outcome.status);
  out.result = std::move(outcome.output);  // a file's text can run to megabytes
  out.detail = json::Value::object();
  out.detail["worker"] = std::move(worker);
  if (outcome.status == WorkerStatus::Denied && outcome.error) {
    out.denial = Denial{"wes:authorize", outcome.error->message,
                        "the execution floor refused \u2014 check the worker's grant and zone"};
  }
  out.consumed = Consumed{0, outcome.usage.wall_ms, outcome.usage.mem_peak_mb};
  return out;
}

InvocationOutcome WorkerTarget::invoke(const Invocation& invocation, std::stop_token stop) const {
  const json::Value& payload = invocation.payload;
  auto inner = payload.is_object() ? payload.find("invocation") : payload.end();
  if (!payload.is_object() || inner == payload.end()) {
    return invocation_error_outcome("worker payload missing 'invocation'");
  }
  auto decoded = decode_worker_invocation(*inner);
  if (!decoded) return invocation_error_outcome(fmt::format("worker invocation decode: {}", decoded.error().message()));
  const WorkerInvocation& call = *decoded;

  // The gateway's grant evaluator judged the worker named by the target id; running any other
  // would run a worker nobody admitted.
  if (call.worker_id != invocation.target.id) {
    return denied(Denial{"worker:target-mismatch",
                         fmt::format("payload worker {} differs from target worker {}", call.worker_id,
                                     invocation.target.id),
                         "address the invocation to the worker its payload names"},
                  json::Value{{"detail", fmt::format("worker invocation names {} but targets {}", call.worker_id,
                                                     invocation.target.id)}});
  }

  const auto registry = live_worker_registry();
  if (auto manifest = registry->find(call.worker_id);
      manifest != registry->end() && manifest->second.elevated &&
      (call.grant_ref.empty() || call.grant_ref == "live-loop")) {
    return denied(Denial{"worker:elevated-recheck", fmt::format("elevated worker {} without a specific grant", call.worker_id),
                         "approve the action so a specific session grant is minted"},
                  json::Value{{"detail", fmt::format("elevated worker {} requires a specific cleared grant", call.worker_id)}});
  }

  return worker_outcome_to_invocation(worker_execution_service()->execute(call, std::move(stop)));
}

TargetReadiness WorkerTarget::readiness() const {
  if (live_worker_registry()->empty()) return TargetReadiness::unavailable("live worker registry is empty");
  return TargetReadiness::ready();
}

}  // namespace corvane::invocation::targets
