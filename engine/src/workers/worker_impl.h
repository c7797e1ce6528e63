#pragma once
// The interface every worker implementation fills, with the call it receives and the result
// it returns. The execution service runs an implementation on a slice thread of its own pool
// (never the caller's thread); implementations are shared by every call and must be safe
// from any thread. An implementation may carry fixed configuration of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace corvane::workers {

struct WorkerCall {
  std::string invocation_id;
  std::string worker_id;
  std::filesystem::path workspace_dir;  // the root registered for the call's workspace
  std::vector<std::string> input_artifacts;
  json::Value params;  // validated, defaults filled in
  // Requested when the caller gives up on the call; an implementation that waits on the
  // outside (a network request) stops waiting, so its lease and lock come back soon.
  std::stop_token stop;
};

struct WorkerCompleted {
  bool operator==(const WorkerCompleted&) const = default;
};
struct WorkerFailed {
  std::string message;
  bool operator==(const WorkerFailed&) const = default;
};
struct WorkerMemoryCeilingBreached {
  bool operator==(const WorkerMemoryCeilingBreached&) const = default;
};
struct WorkerWallTimeoutExceeded {
  bool operator==(const WorkerWallTimeoutExceeded&) const = default;
};
// How a run ended.
using WorkerRunStatus =
    std::variant<WorkerCompleted, WorkerFailed, WorkerMemoryCeilingBreached, WorkerWallTimeoutExceeded>;

struct WorkerResult {
  std::vector<std::string> artifacts;  // paths of what the run produced
  WorkerRunStatus status = WorkerCompleted{};
  std::optional<std::uint32_t> mem_peak_mb;
  json::Value output;    // null when there is none
  json::Value evidence;  // null when there is none
};

// A failed run's result: the message, null output and evidence, no artifacts.
inline WorkerResult failed_worker_result(std::string message) {
  WorkerResult result;
  result.status = WorkerFailed{std::move(message)};
  return result;
}
// A completed run's result carrying `output` and nothing else.
inline WorkerResult answered_worker_result(json::Value output) {
  WorkerResult result;
  result.output = std::move(output);
  return result;
}

class WorkerImpl {
 public:
  virtual ~WorkerImpl() = default;
  // Runs synchronously on the calling thread.
  virtual WorkerResult run(const WorkerCall& call) const = 0;
};

}  // namespace corvane::workers
