#pragma once
// The threads that carry streamed HTTP bodies. A stream occupies its thread until the body
// ends, so the set grows when every worker is busy; a worker idle for a minute ends. Each
// worker keeps its own transfer handles, so a later stream on it reuses live connections.
//
// One process-wide instance; `run` is safe from any thread. At process exit the set asks its
// workers to stop (the stop token each job receives) and joins them.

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

  const std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  runtime::Channel<Job> jobs_;
  std::size_t idle_ = 0;
  std::vector<runtime::Task> workers_;
};

}  // namespace corvane::net
