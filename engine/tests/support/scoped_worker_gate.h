#pragma once
// A worker gate state over a given registry, installed as the process's for one test, and the
// test's thread running as an agent run in a trusted workspace whose user approved the
// session, so the gate admits every worker the registry holds. Both are put back when the
// scope ends; create and destroy it on the test's own thread.

#include <memory>
#include <optional>

#include "invocation/grant/worker_gate_state.h"
#include "runtime/run_posture.h"
#include "runtime/task_context.h"

namespace corvane::testing {

class ScopedWorkerGate {
 public:
  explicit ScopedWorkerGate(invocation::grant::SharedWorkerRegistry registry)
      : gate_(std::make_shared<invocation::grant::WorkerGateState>(std::move(registry))),
        previous_(invocation::grant::replace_worker_gate_state(gate_)) {
    posture_->approve_session();
    posture_->trust_workspace();
    run_.emplace(runtime::current_task_context_with([&](runtime::TaskContext& task) { task.run_posture = posture_; }));
  }
  ~ScopedWorkerGate() {
    run_.reset();
    invocation::grant::replace_worker_gate_state(previous_);
  }
  ScopedWorkerGate(const ScopedWorkerGate&) = delete;
  ScopedWorkerGate& operator=(const ScopedWorkerGate&) = delete;

  const std::shared_ptr<invocation::grant::WorkerGateState>& gate() const { return gate_; }

 private:
  std::shared_ptr<invocation::grant::WorkerGateState> gate_;
  std::shared_ptr<invocation::grant::WorkerGateState> previous_;
  std::shared_ptr<runtime::RunPosture> posture_ = std::make_shared<runtime::RunPosture>();
  std::optional<runtime::TaskContextScope> run_;
};

}  // namespace corvane::testing
