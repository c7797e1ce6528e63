#pragma once
// One slice's run and how its result becomes an outcome. A `SliceRunner` runs an
// implementation for a call; the in-process runner calls it on the current thread and
// enforces no limit itself: a memory or wall-time breach reaches the outcome only when the
// implementation reports it. Runners hold no state and are safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "invocation/targets/worker_execution.h"
#include "workers/worker_impl.h"
#include "workers/worker_manifest.h"

namespace corvane::workers {

struct SliceResult {
  WorkerRunStatus status = WorkerCompleted{};
  std::vector<std::string> artifacts;
  json::Value output;
  json::Value evidence;
  invocation::targets::WorkerUsage usage;
};

class SliceRunner {
 public:
  virtual ~SliceRunner() = default;
  virtual SliceResult run(const WorkerManifest& manifest, const WorkerImpl& impl, const WorkerCall& call) const = 0;
};

// The implementation's status, artifacts, output and evidence unchanged; its reported memory
// peak (0 when none) and no time.
class InProcessSliceRunner final : public SliceRunner {
 public:
  SliceResult run(const WorkerManifest& manifest, const WorkerImpl& impl, const WorkerCall& call) const override;
};

// A slice whose run could not be joined: failed with "isolation join: {cause}".
SliceResult failed_slice_join(std::string_view cause);

// The outcome of a slice that ran: status and error from the run's status, the run's
// artifacts and output, evidence (the run's object, else an empty one) with "idempotent" set
// from the manifest, and `usage`.
invocation::targets::WorkerOutcome finish_worker_slice(const invocation::targets::WorkerInvocation& invocation,
                                                       const WorkerManifest& manifest, SliceResult slice,
                                                       const invocation::targets::WorkerUsage& usage);

}  // namespace corvane::workers
