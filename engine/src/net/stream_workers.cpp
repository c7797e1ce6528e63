#include "net/stream_workers.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace corvane::net {

StreamWorkers& StreamWorkers::shared() {
  static StreamWorkers workers(std::chrono::minutes(1));
  return workers;
}

StreamWorkers::StreamWorkers(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {}

StreamWorkers::~StreamWorkers() {
  jobs_.close();
  std::vector<runtime::Task> workers;
  {
    std::lock_guard lock(mutex_);
    workers = std::move(workers_);
  }
  // Destroying each task requests its stop and joins it.
}

Result<void> StreamWorkers::run(Job job) {
  std::lock_guard lock(mutex_);
  std::erase_if(workers_, [](const runtime::Task& task) { return task.is_finished(); });
  if (idle_ > 0) {
    // Reserved under the lock, so the idle worker cannot time out and leave the job behind.
    --idle_;
    if (jobs_.send(std::move(job))) return {};
    ++idle_;
    return fail(EngineError::internal("the stream workers are shutting down"));
  }
  try {
    workers_.push_back(runtime::spawn("http-stream", runtime::TaskContext{},
                                      [this, job = std::move(job)](std::stop_token stop) mutable {
                                        work(std::move(job), std::move(stop));
                                      }));
  } catch (const std::system_error& error) {
    return fail(EngineError::internal(fmt::format("could not start a stream worker: {}", error.what())));
  }
  return {};
}

void StreamWorkers::work(Job first, std::stop_token stop) {
  first(stop);
  first = nullptr;
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(mutex_);
      ++idle_;
    }
    auto job = jobs_.recv_for(idle_limit_, stop);
    if (!job) {
      std::lock_guard lock(mutex_);
      // A job may have been reserved for this worker just as the wait ended.
      job = jobs_.try_recv();
      if (!job) {
        --idle_;
        return;
      }
    }
    (*job)(stop);
  }
}

}  // namespace corvane::net
