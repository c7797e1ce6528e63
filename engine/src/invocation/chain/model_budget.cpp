#include "invocation/chain/model_budget.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "runtime/task_pool.h"

namespace corvane::invocation::chain {
namespace {

// Guard evaluations are short and few at a time; a handful of threads keeps one slow guard
// from holding up the others.
constexpr std::size_t kModelEvaluationThreads = 4;

runtime::TaskPoolOnFirstUse& model_evaluation_pool() {
  static runtime::TaskPoolOnFirstUse instance(kModelEvaluationThreads);
  return instance;
}

// Shared by the waiting caller and the pool job, so either may go first.
struct PendingEvaluation {
  std::mutex mutex;
  std::condition_variable answered;  // signalled when `result` is set
  // ---- guarded by mutex ----
  std::optional<EvaluationResult> result;
  // ---- thread-safe on its own: the caller requests stop, the job reads its token ----
  std::stop_source stop;
};

struct Snapshot {
  Invocation invocation;
  json::Value payload;
};

}  // namespace

void prepare_model_evaluation() { (void)model_evaluation_pool(); }

std::optional<EvaluationResult> evaluate_within_budget(const std::shared_ptr<const ModelEvaluator>& evaluator,
                                                       const Invocation& invocation, const json::Value& payload) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(evaluator->budget_ms());
  runtime::TaskPool* pool = model_evaluation_pool().get();
  if (pool == nullptr) return EvaluationResult(tl::unexpected(std::string("could not start the async runtime")));

  auto pending = std::make_shared<PendingEvaluation>();
  auto snapshot = std::make_shared<const Snapshot>(Snapshot{invocation, payload});
  (void)pool->submit("model-evaluation", runtime::current_task_context(), [evaluator, snapshot, pending] {
    auto stop = pending->stop.get_token();
    if (stop.stop_requested()) return;  // the caller gave up before this job started
    EvaluationResult result;
    try {
      result = evaluator->evaluate(snapshot->invocation, snapshot->payload, stop);
    } catch (...) {
      result = tl::unexpected(std::string("evaluator panicked"));
    }
    {
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(result);
    }
    pending->answered.notify_all();
  });

  std::unique_lock lock(pending->mutex);
  if (!pending->answered.wait_until(lock, deadline, [&] { return pending->result.has_value(); })) {
    pending->stop.request_stop();
    return std::nullopt;
  }
  return std::move(*pending->result);
}

}  // namespace corvane::invocation::chain
