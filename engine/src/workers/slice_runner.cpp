#include "workers/slice_runner.h"

#include <fmt/format.h>

#include "core/overloaded.h"

namespace corvane::workers {

using invocation::targets::WorkerError;
using invocation::targets::WorkerErrorCode;
using invocation::targets::WorkerOutcome;
using invocation::targets::WorkerStatus;

SliceResult InProcessSliceRunner::run(const WorkerManifest&, const WorkerImpl& impl, const WorkerCall& call) const {
  WorkerResult result = impl.run(call);
  SliceResult slice;
  slice.status = std::move(result.status);
  slice.artifacts = std::move(result.artifacts);
  slice.output = std::move(result.output);
  slice.evidence = std::move(result.evidence);
  slice.usage.mem_peak_mb = result.mem_peak_mb.value_or(0);
  return slice;
}

SliceResult failed_slice_join(std::string_view cause) {
  SliceResult slice;
  slice.status = WorkerFailed{fmt::format("isolation join: {}", cause)};
  return slice;
}

WorkerOutcome finish_worker_slice(const invocation::targets::WorkerInvocation& invocation,
                                  const WorkerManifest& manifest, SliceResult slice,
                                  const invocation::targets::WorkerUsage& usage) {
  WorkerOutcome outcome;
  outcome.invocation_id = invocation.invocation_id;
  outcome.artifacts = std::move(slice.artifacts);
  outcome.output = std::move(slice.output);
  outcome.evidence = slice.evidence.is_object() ? std::move(slice.evidence) : json::Value::object();
  outcome.evidence["idempotent"] = manifest.idempotent;
  outcome.usage = usage;
  std::visit(Overloaded{
                 [&](const WorkerCompleted&) { outcome.status = WorkerStatus::Ok; },
                 [&](WorkerFailed& failed) {
                   outcome.status = WorkerStatus::Error;
                   outcome.error = WorkerError{WorkerErrorCode::Internal, std::move(failed.message)};
                 },
                 [&](const WorkerMemoryCeilingBreached&) {
                   outcome.status = WorkerStatus::ResourceExceeded;
                   outcome.error = WorkerError{WorkerErrorCode::ResourceExceeded,
                                               "memory ceiling breached \u2014 slice killed"};
                 },
                 [&](const WorkerWallTimeoutExceeded&) {
                   outcome.status = WorkerStatus::Timeout;
                   outcome.error = WorkerError{WorkerErrorCode::Timeout, "wall timeout exceeded \u2014 slice killed"};
                 },
             },
             slice.status);
  return outcome;
}

}  // namespace corvane::workers
