#pragma once
// The threads that carry streamed HTTP bodies. A stream occupies its thread until the body
// ends, so the set grows when every worker is busy; a worker idle for a minute ends. Each
// worker keeps its own transfer handles, so a later stream on it reuses live connections.
//
// One process-wide instance; `run` is safe from any thread. At process exit the set asks its
// workers to stop (the stop token each job receives) and joins them.
//
// Threads that meet here: callers of `run` and the workers themselves. `mutex_` guards the
// idle count and the list of workers, so that a job is only handed to a worker reserved as
// idle under it; the job channel has its own lock and is never waited on while `mutex_` is
// held (a worker waits for a job outside it and takes it again only to settle the count).

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/error.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"

namespace corvane::net {

class StreamWorkers {
 public:
  using Job = std::function<void(std::stop_token)>;

  static StreamWorkers& shared();

  explicit StreamWorkers(std::chrono::milliseconds idle_limit);
  ~StreamWorkers();
  StreamWorkers(const StreamWorkers&) = delete;
  StreamWorkers& operator=(const StreamWorkers&) = delete;

  // Hands `job` to an idle worker, or starts one. An Internal error when no thread can be
  // started; the job is then dropped without running.
  Result<void> run(Job job);

 private:
  void work(Job first, std::stop_token stop);

  // Set at construction, then read-only.
  const std::chrono::milliseconds idle_limit_;

  // Safe from any thread on its own.
  runtime::Channel<Job> jobs_;

  // Guarded by `mutex_`.
  std::mutex mutex_;
  std::size_t idle_ = 0;  // workers waiting for a job and not yet reserved
  std::vector<runtime::Task> workers_;
};

}  // namespace corvane::net
