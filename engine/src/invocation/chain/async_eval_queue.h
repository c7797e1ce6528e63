#pragma once
// The background evaluation queue: asynchronous policies hand their evaluations here so they
// never delay the invocation. One first-in first-out queue (1024 jobs for the process) with
// one worker task that evaluates jobs strictly one after the other and reports each verdict,
// with the invocation's id, to the job's verdict sink. Offers never wait: a full or closed
// queue refuses the job.
//
// Safe from any thread. The worker starts with the first offer; destruction closes the queue
// and joins the worker (after its current job), and jobs still queued are dropped.

#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>

#include "invocation/chain/evaluator_chain.h"
#include "invocation/chain/verdict_sink.h"
#include "invocation/invocation.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"

namespace corvane::invocation::chain {

// One evaluation handed off: the policy and its evaluator, a copy of the invocation whose
// payload is a copy of the stage's payload, and the sink for its verdict.
struct AsyncEvalJob {
  PolicyEvaluator evaluator;
  Invocation snapshot;
  std::shared_ptr<VerdictSink> sink;
};

class AsyncEvalQueue {
 public:
  explicit AsyncEvalQueue(std::size_t capacity = 1024);
  ~AsyncEvalQueue();
  AsyncEvalQueue(const AsyncEvalQueue&) = delete;
  AsyncEvalQueue& operator=(const AsyncEvalQueue&) = delete;

  // Queues `job` when there is room now; false when full, closed or without a worker.
  bool offer(AsyncEvalJob job);
  // Refuses further offers; the worker ends once the queue is empty.
  void close();

 private:
  void run_worker(std::stop_token stop);

  runtime::BoundedChannel<AsyncEvalJob> jobs_;
  std::once_flag worker_once_;
  bool worker_started_ = false;  // written once under worker_once_
  runtime::Task worker_;
};

// The process-wide queue, built on first use.
AsyncEvalQueue& async_eval_queue();

}  // namespace corvane::invocation::chain
