#include "invocation/chain/async_eval_queue.h"

#include <system_error>

#include "invocation/chain/model_budget.h"
#include "invocation/journal/invocation_journal.h"

namespace corvane::invocation::chain {

AsyncEvalQueue::AsyncEvalQueue(std::size_t capacity) : jobs_(capacity) {}

AsyncEvalQueue::~AsyncEvalQueue() {
  jobs_.close();
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

bool AsyncEvalQueue::offer(AsyncEvalJob job) {
  std::call_once(worker_once_, [this] {
    try {
      worker_ = runtime::spawn("async-evaluation", runtime::TaskContext{},
                               [this](std::stop_token stop) { run_worker(std::move(stop)); });
      worker_started_ = true;
    } catch (const std::system_error&) {
      jobs_.close();  // without a worker nothing would ever empty the queue
    }
  });
  if (!worker_started_) return false;
  return jobs_.try_send(std::move(job));
}

void AsyncEvalQueue::close() { jobs_.close(); }

void AsyncEvalQueue::run_worker(std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto job = jobs_.recv(stop);
    if (!job) return;
    EvalContext context{job->snapshot, job->snapshot.payload, job->evaluator.policy->stage};
    auto verdict = evaluate_chain_entry(job->evaluator, context);
    if (!verdict || !job->sink) continue;
    try {
      job->sink->record(job->snapshot.invocation_id, *verdict);
    } catch (...) {
      // A failing sink loses this verdict only; the worker keeps serving the queue.
    }
  }
}

AsyncEvalQueue& async_eval_queue() {
  // The worker reports to the journal and waits on the model-evaluation pool; building those
  // first makes them outlive the queue, which joins its worker when destroyed at exit.
  static AsyncEvalQueue& queue = []() -> AsyncEvalQueue& {
    (void)journal::invocation_journal();
    prepare_model_evaluation();
    static AsyncEvalQueue instance;
    return instance;
  }();
  return queue;
}

}  // namespace corvane::invocation::chain
