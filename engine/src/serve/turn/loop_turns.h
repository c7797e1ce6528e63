#pragma once
// Loop iterations as served turns: the engine's `loops::LoopIterationExecutor` hands each
// iteration's request to the turn driver, the same entry the broker's turns take, on the
// thread the runner chose, and collects the reply and the complexity the turn reported on
// the way. Built per run by `TurnExecutorFactory`, which boot installs for the loop manager.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/approver.h"
#include "link/frame_sink.h"
#include "loops/loop_manager.h"

namespace corvane::invocation::gateway {
class GlobalGateway;
}

namespace corvane::serve::turn {

class TurnDriver;

// One turn's complexity as the gate reported it: the path ("complex", "simple") and the score
// (0 to 100).
struct CapturedComplexity {
  std::string path;
  float score = 0;
};

// The sink of one iteration's turn: keeps the last "complexity" measure (its path is the part
// of the detail before ": ", which the frame bridge writes as "{label}: {rationale}") and drops
// every other event and every frame record, images included. Safe from the turn's threads.
class ComplexityCaptureSink final : public link::FrameSink {
 public:
  void send_event(link::TurnEvent event) override;
  void send_frame(link::FrameRecord record) override;

  // The last complexity reported, or none.
  std::optional<CapturedComplexity> captured() const;

 private:
  mutable std::mutex mutex_;
  std::optional<CapturedComplexity> captured_;  // guarded by mutex_
};

// The approver of a turn that no user watches: every question is answered at once as
// unanswered, so the action is refused with the needs-approval text instead of waiting for a
// surface that shows nothing, and the question is kept for the run's record. Safe from the
// turn's threads.
class UnattendedApprover final : public agent::Approver {
 public:
  agent::ApprovalDecision ask(const agent::ActionDescriptor& action, const std::optional<std::string>& preview,
                              std::stop_token stop) override;

  // One line per question, in order: which action waited for whom.
  std::vector<std::string> awaited() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> awaited_;  // guarded by mutex_
};

// One run's executor. The driver is shared with every other turn; the stop signal is the
// run's, and the turn watches it as its cancel signal.
class TurnIterationExecutor final : public loops::LoopIterationExecutor {
 public:
  TurnIterationExecutor(std::shared_ptr<turn::TurnDriver> driver, std::shared_ptr<loops::LoopStopSignal> stop)
      : driver_(std::move(driver)), stop_(std::move(stop)) {}

  // One served turn with the turn id "loop:{thread}" on the default configuration: its reply
  // with the captured complexity ("served" and 0 when none), the actions refused for want of
  // an approval (an `UnattendedApprover` answers its questions) and the terminal "done", or the
  // text the turn ended with ("the turn was cancelled" for a cancel). When the engine shuts
  // down (`shutdown`), the turn under way is cancelled through the run's signal.
  tl::expected<loops::IterationOutcome, std::string> run_iteration(const std::string& request,
                                                                   const std::string& thread_id,
                                                                   std::stop_token shutdown) override;

 private:
  // Set at construction, then read-only.
  const std::shared_ptr<turn::TurnDriver> driver_;
  const std::shared_ptr<loops::LoopStopSignal> stop_;
};

class TurnExecutorFactory final : public loops::LoopExecutorFactory {
 public:
  explicit TurnExecutorFactory(std::shared_ptr<turn::TurnDriver> driver) : driver_(std::move(driver)) {}
  std::unique_ptr<loops::LoopIterationExecutor> executor_for(std::shared_ptr<loops::LoopStopSignal> stop) override;

 private:
  const std::shared_ptr<turn::TurnDriver> driver_;
};

// What the loop manager needs on this engine: turns through `driver` (none: runs cannot
// start), conditions judged by `reviewer` (none: never met), work items listed through
// `gateway`.
loops::LoopRunners engine_loop_runners(std::shared_ptr<turn::TurnDriver> driver,
                                       std::shared_ptr<agent::AnswerReviewer> reviewer,
                                       std::shared_ptr<invocation::gateway::GlobalGateway> gateway);

}  // namespace corvane::serve::turn
