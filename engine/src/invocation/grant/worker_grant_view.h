#pragma once
// The part of a worker's manifest that the gateway's grant evaluator reads: its id, the class
// of what it does, the zones it may run in, which parameters grants can scope, and whether it
// is elevated. The worker catalogue builds these once and shares the registry read-only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "invocation/kinds.h"
#include "invocation/zone.h"

namespace corvane::invocation::grant {

struct ParamSpec {
  std::string name;
  bool scoped = false;  // grants may constrain this parameter's value

  bool operator==(const ParamSpec&) const = default;
};

struct WorkerGrantView {
  std::string worker_id;
  invocation::OperationClass capability_class = invocation::OperationClass::Read;
  std::vector<invocation::Zone> zones;
  std::vector<ParamSpec> parameters;
  bool elevated = false;

  bool operator==(const WorkerGrantView&) const = default;
};

// Worker id to manifest, ordered by id.
using WorkerRegistry = std::map<std::string, WorkerGrantView>;
using SharedWorkerRegistry = std::shared_ptr<const WorkerRegistry>;

}  // namespace corvane::invocation::grant
