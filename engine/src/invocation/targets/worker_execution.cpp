#include "invocation/targets/worker_execution.h"

#include <array>

#include "core/record_fields.h"
#include "invocation/targets/record_struct.h"
#include "core/process_slot.h"

namespace corvane::invocation::targets {
namespace {

constexpr std::array<std::string_view, 2> kZoneNames = {"sandbox", "host"};
constexpr std::array<std::string_view, 2> kPriorityNames = {"normal", "interactive"};

Result<WorkerCaller> decode_caller(const json::Value& value) {
  WorkerCaller caller;
  auto read = read_struct(value, "Caller",
                          {string_field("nodeId", false, caller.node_id), string_field("planId", false, caller.plan_id),
                           string_field("threadId", false, caller.thread_id)});
  if (!read) return fail(read.error());
  return caller;
}

// The stand-in until the workers area installs its service: steps 1 and 5 of a real
// execution, so a call is refused for the same reasons it would be before any worker runs.
class StandInWorkerExecutionService final : public WorkerExecutionService {
 public:
  WorkerOutcome execute(const WorkerInvocation& invocation, std::stop_token) const override {
    const auto registry = live_worker_registry();
    if (!registry->contains(invocation.worker_id)) {
      return worker_failure_result(invocation.invocation_id, WorkerErrorCode::NotFound, "no such worker");
    }
    return worker_failure_result(invocation.invocation_id, WorkerErrorCode::Internal, "no impl registered for worker");
  }
};

ProcessSlot<const invocation::grant::WorkerRegistry>& registry_slot() {
  static ProcessSlot<const invocation::grant::WorkerRegistry> slot;
  return slot;
}

ProcessSlot<const WorkerExecutionService>& service_slot() {
  static ProcessSlot<const WorkerExecutionService> slot;
  return slot;
}

}  // namespace

Result<WorkerInvocation> decode_worker_invocation(const json::Value& value) {
  WorkerInvocation out;
  auto read = read_struct(
      value, "WorkerInvocation",
      {string_field("invocationId", true, out.invocation_id),
       string_field("workerId", true, out.worker_id),
       {"zone", true,
        [&out](const json::Value& zone) -> Result<void> {
          auto decoded = json::read_enum<Zone>(zone, "zone", kZoneNames);
          if (!decoded) return fail(decoded.error());
          out.zone = *decoded;
          return {};
        }},
       {"params", true,
        [&out](const json::Value& params) -> Result<void> {
          out.params = params;
          return {};
        }},
       {"caller", false,
        [&out](const json::Value& caller) -> Result<void> {
          auto decoded = decode_caller(caller);
          if (!decoded) return fail(json::in_field(decoded.error(), "caller"));
          out.caller = std::move(*decoded);
          return {};
        }},
       string_field("grantRef", true, out.grant_ref),
       {"inputArtifacts", false,
        [&out](const json::Value& artifacts) -> Result<void> {
          if (!artifacts.is_array()) {
            return fail(json::in_field(json::invalid_type(artifacts, "a sequence"), "inputArtifacts"));
          }
          for (const json::Value& artifact : artifacts) {
            auto text = json::read_string(artifact, "inputArtifacts");
            if (!text) return fail(text.error());
            out.input_artifacts.push_back(std::move(*text));
          }
          return {};
        }},
       string_field("workspaceId", true, out.workspace_id),
       {"priority", false, [&out](const json::Value& priority) -> Result<void> {
          // A string, or the one-key map {"normal": null} that other writers give a unit value.
          auto decoded = json::read_unit_name(priority, "priority", std::span<const std::string_view>(kPriorityNames));
          if (!decoded) return fail(decoded.error());
          out.priority = static_cast<WorkerPriority>(*decoded);
          return {};
        }}});
  if (!read) return fail(read.error());
  return out;
}

json::Value worker_invocation_to_json_value(const WorkerInvocation& invocation) {
  json::Value out = json::Value::object();
  out["invocationId"] = invocation.invocation_id;
  out["workerId"] = invocation.worker_id;
  out["zone"] = std::string(zone_name(invocation.zone));
  out["params"] = invocation.params;
  out["caller"] = {{"nodeId", invocation.caller.node_id},
                   {"planId", invocation.caller.plan_id},
                   {"threadId", invocation.caller.thread_id}};
  out["grantRef"] = invocation.grant_ref;
  out["inputArtifacts"] = invocation.input_artifacts;
  out["workspaceId"] = invocation.workspace_id;
  out["priority"] = std::string(kPriorityNames[static_cast<std::size_t>(invocation.priority)]);
  return out;
}

std::string_view worker_error_code_name(WorkerErrorCode code) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "not_found", "denied", "validation_failed", "resource_exceeded", "timeout",
      "conflict",  "cancelled", "isolation_failed", "internal",
  };
  return kNames[static_cast<std::size_t>(code)];
}

std::string_view worker_status_name(WorkerStatus status) {
  static constexpr std::array<std::string_view, 6> kNames = {"ok",      "error",             "denied",
                                                             "timeout", "resource_exceeded", "cancelled"};
  return kNames[static_cast<std::size_t>(status)];
}

WorkerOutcome worker_failure_result(std::string_view invocation_id, WorkerErrorCode code, std::string message) {
  WorkerOutcome out;
  out.invocation_id = std::string(invocation_id);
  out.error = WorkerError{code, std::move(message)};
  out.output = nullptr;
  out.evidence = nullptr;
  switch (code) {
    case WorkerErrorCode::Denied: out.status = WorkerStatus::Denied; break;
    case WorkerErrorCode::ResourceExceeded: out.status = WorkerStatus::ResourceExceeded; break;
    case WorkerErrorCode::Timeout: out.status = WorkerStatus::Timeout; break;
    case WorkerErrorCode::Cancelled: out.status = WorkerStatus::Cancelled; break;
    case WorkerErrorCode::NotFound:
    case WorkerErrorCode::ValidationFailed:
    case WorkerErrorCode::Conflict:
    case WorkerErrorCode::IsolationFailed:
    case WorkerErrorCode::Internal: out.status = WorkerStatus::Error; break;
  }
  return out;
}

invocation::grant::SharedWorkerRegistry live_worker_registry() {
  return registry_slot().get_or_install([] { return std::make_shared<const invocation::grant::WorkerRegistry>(); });
}

invocation::grant::SharedWorkerRegistry install_live_worker_registry(invocation::grant::SharedWorkerRegistry registry) {
  return registry_slot().install(std::move(registry));
}

std::shared_ptr<const WorkerExecutionService> worker_execution_service() {
  return service_slot().get_or_install([] { return std::make_shared<const StandInWorkerExecutionService>(); });
}

std::shared_ptr<const WorkerExecutionService> install_worker_execution_service(
    std::shared_ptr<const WorkerExecutionService> service) {
  return service_slot().install(std::move(service));
}

}  // namespace corvane::invocation::targets
