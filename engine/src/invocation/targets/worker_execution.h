#pragma once
// What the worker target needs of the workers area, declared at this tier: the worker
// invocation it sends, the outcome it reads back, the execution service interface, and the
// two process-wide slots boot fills: the live worker registry (the same manifest map the
// grant evaluator's worker gate reads) and the execution service.
//
// Until the workers area installs its service, the slot holds a stand-in that refuses every
// call: "no such worker" for a worker the registry lacks, else "no impl registered for
// worker". It never answers a call as done.
//
// Every function is safe from any thread; installed services must be too.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/grant/worker_grant_view.h"
#include "invocation/zone.h"
#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation::targets {

struct WorkerCaller {
  std::string node_id;
  std::string plan_id;
  std::string thread_id;

  bool operator==(const WorkerCaller&) const = default;
};

enum class WorkerPriority : std::uint8_t { Normal, Interactive };

struct WorkerInvocation {
  std::string invocation_id;
  std::string worker_id;
  Zone zone = Zone::Sandbox;
  json::Value params;
  WorkerCaller caller;
  std::string grant_ref;  // empty: none; "live-loop": a live loop's general grant
  std::vector<std::string> input_artifacts;
  std::string workspace_id;
  WorkerPriority priority = WorkerPriority::Normal;

  bool operator==(const WorkerInvocation&) const = default;
};

// The object form or an array of the nine fields in order; "worker invocation" errors in the
// decoder's words ("missing field `params`", "unknown variant `cloud`, expected one of
// `sandbox`, `host` for field `zone`", "invalid length 10, expected fewer elements in array").
Result<WorkerInvocation> decode_worker_invocation(const json::Value& value);
// The object form the decoder reads, every field written: "invocationId", "workerId", "zone",
// "params", "caller" {"nodeId", "planId", "threadId"}, "grantRef", "inputArtifacts",
// "workspaceId", "priority" ("normal" or "interactive").
json::Value worker_invocation_to_json_value(const WorkerInvocation& invocation);

enum class WorkerStatus : std::uint8_t { Ok, Error, Denied, Timeout, ResourceExceeded, Cancelled };
std::string_view worker_status_name(WorkerStatus status);  // "ok", "error", ..., "resource_exceeded", "cancelled"
enum class WorkerErrorCode : std::uint8_t {
  NotFound, Denied, ValidationFailed, ResourceExceeded, Timeout, Conflict, Cancelled, IsolationFailed, Internal,
};
std::string_view worker_error_code_name(WorkerErrorCode code);  // "not_found", ...

struct WorkerError {
  WorkerErrorCode code = WorkerErrorCode::Internal;
  std::string message;

  bool operator==(const WorkerError&) const = default;
};

struct WorkerUsage {
  std::uint64_t cpu_ms = 0;
  std::uint64_t wall_ms = 0;
  std::uint32_t mem_peak_mb = 0;

  bool operator==(const WorkerUsage&) const = default;
};

struct WorkerOutcome {
  std::string invocation_id;
  std::vector<std::string> artifacts;
  std::optional<WorkerError> error;
  json::Value output;    // null when nothing ran
  json::Value evidence;  // null for a refusal; else an object holding "idempotent"
  WorkerUsage usage;
  WorkerStatus status = WorkerStatus::Ok;

  bool operator==(const WorkerOutcome&) const = default;
};

// The outcome of a call refused before it ran: that error, nothing produced, zero usage, and
// the status its code maps to.
WorkerOutcome worker_failure_result(std::string_view invocation_id, WorkerErrorCode code, std::string message);

class WorkerExecutionService {
 public:
  virtual ~WorkerExecutionService() = default;
  // Runs one slice, blocking the calling thread; every failure is an outcome. A stop request
  // ends every wait of the call and returns a cancelled outcome at once.
  virtual WorkerOutcome execute(const WorkerInvocation& invocation, std::stop_token stop) const = 0;
};

// The live worker registry; an empty map until boot installs one.
invocation::grant::SharedWorkerRegistry live_worker_registry();
// Replaces the registry (null empties it) and returns the previous one.
invocation::grant::SharedWorkerRegistry install_live_worker_registry(invocation::grant::SharedWorkerRegistry registry);

// The installed service, or the refusing stand-in.
std::shared_ptr<const WorkerExecutionService> worker_execution_service();
// Replaces the service (null brings the stand-in back) and returns the previous one.
std::shared_ptr<const WorkerExecutionService> install_worker_execution_service(
    std::shared_ptr<const WorkerExecutionService> service);

}  // namespace corvane::invocation::targets
