#include "serve/turn/loop_turns.h"

#include <fmt/format.h>

#include "runtime/spawn.h"
#include "serve/turn/turn_driver.h"

namespace corvane::serve::turn {

void ComplexityCaptureSink::send_event(link::TurnEvent event) {
  const auto* measure = std::get_if<link::TurnEvent::Measure>(&event.value);
  if (!measure || measure->name != "complexity") return;
  const std::string_view detail = measure->detail;
  // A detail of "complex: many steps" gives the path "complex". Without ": " the search returns
  // npos and substr keeps the whole detail.
  CapturedComplexity complexity{std::string(detail.substr(0, detail.find(": "))), measure->value};
  std::lock_guard lock(mutex_);
  captured_ = std::move(complexity);
}

void ComplexityCaptureSink::send_frame(link::FrameRecord) {}

std::optional<CapturedComplexity> ComplexityCaptureSink::captured() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

agent::ApprovalDecision UnattendedApprover::ask(const agent::ActionDescriptor& action,
                                                const std::optional<std::string>&, std::stop_token) {
  // The stop token is ignored because nothing here waits. The lock is needed since questions may
  // come from several of the turn's threads.
  std::lock_guard lock(mutex_);
  awaited_.push_back(fmt::format(
      "'{}' needed the approval of the loop's owner, whom a loop run cannot ask: refused at once", action.summary));
  return agent::ApprovalDecision::Unanswered;
}

std::vector<std::string> UnattendedApprover::awaited() const {
  std::lock_guard lock(mutex_);
  return awaited_;
}

tl::expected<loops::IterationOutcome, std::string> TurnIterationExecutor::run_iteration(const std::string& request,
                                                                                       const std::string& thread_id,
                                                                                       std::stop_token shutdown) {
  auto sink = std::make_shared<ComplexityCaptureSink>();
  // The runner records nothing after a shutdown, so raising the run's signal only ends the turn.
  std::stop_callback cancel_on_shutdown(shutdown, [stop = stop_] { stop->set(true); });
  // The run's signal is a watch, waited on by the loop's own parts; a watcher hands it to the
  // turn's cancel while the turn runs.
  auto cancel = std::make_shared<link::CancelSignal>(false);
  // The task captures shared pointers by value, so both signals outlive it. A wait that ends
  // without a value counts as not raised and leaves the turn's cancel alone. If shutdown was
  // already requested, the callback above has run in its constructor and the relay finds the
  // signal raised.
  runtime::Task relay = runtime::spawn("loop-turn-stop", {}, [stop = stop_, cancel](std::stop_token done) {
    if (stop->wait_until_value([](bool raised) { return raised; }, done).value_or(false)) cancel->set(true);
  });
  auto approver = std::make_shared<UnattendedApprover>();
  // The sink and approver are made anew for each iteration, so nothing captured in one turn shows
  // up in the next outcome. This call blocks until the turn ends, and both are read only
  // afterwards.
  auto answer = driver_->serve_turn(fmt::format("loop:{}", thread_id), "", request, thread_id, sink,
                                    link::CancelReceiver(cancel), approver);
  if (!answer) return tl::unexpected(answer.error().message());
  // A turn need not report a complexity, so its absence is not an error.
  CapturedComplexity complexity = sink->captured().value_or(CapturedComplexity{"served", 0});
  return loops::IterationOutcome{std::move(*answer), std::move(complexity.path), complexity.score, "done",
                                 approver->awaited()};
}

std::unique_ptr<loops::LoopIterationExecutor> TurnExecutorFactory::executor_for(
    std::shared_ptr<loops::LoopStopSignal> stop) {
  // Every executor shares the factory's driver but owns the stop signal of its own run, so
  // stopping one run leaves the others going.
  return std::make_unique<TurnIterationExecutor>(driver_, std::move(stop));
}

loops::LoopRunners engine_loop_runners(std::shared_ptr<turn::TurnDriver> driver,
                                       std::shared_ptr<agent::AnswerReviewer> reviewer,
                                       std::shared_ptr<invocation::gateway::GlobalGateway> gateway) {
  loops::LoopRunners runners;
  // Without a driver `executors` stays unset; a factory around a null driver would fail only when
  // a turn is served.
  if (driver) runners.executors = std::make_shared<TurnExecutorFactory>(std::move(driver));
  runners.reviewer = std::move(reviewer);
  runners.gateway = std::move(gateway);
  return runners;
}

}  // namespace corvane::serve::turn
