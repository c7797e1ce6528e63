/*
 * Runs of one turn settle the trust question through a shared atomic: one claims it by moving
 * NotAsked to Asking, and runs that find Asking block until `decide_trust` stores an answer and
 * wakes them.
 */
#include "runtime/run_posture.h"

#include "runtime/task_context.h"

namespace corvane::runtime {
namespace {

// Starts at 1, since `current_run_posture` reports id 0 when no run is active.
std::atomic<std::uint64_t> next_run_id{1};

}  // namespace

SharedTrustDecision new_trust_decision() { return std::make_shared<std::atomic<TrustDecision>>(TrustDecision::NotAsked); }

RunPosture::RunPosture(PermissionMode mode, bool trusted, SharedTrustDecision decision)
    : run_id_(next_run_id.fetch_add(1)),
      mode_(mode),
      trusted_(trusted),
      decision_(decision ? std::move(decision) : new_trust_decision()) {}

std::shared_ptr<RunPosture> RunPosture::child_of(const RunPosture& parent, PermissionMode mode) {
  return std::make_shared<RunPosture>(mode, parent.workspace_trusted(), parent.decision_);
}

TrustDecision RunPosture::await_trust_decision(bool may_ask) {
  std::atomic<TrustDecision>& decision = *decision_;
  TrustDecision seen = decision.load();
  // A successful claim leaves `seen` at NotAsked, which tells the caller to ask. A failed one
  // reloads `seen`: Asking leads to the wait below, Trusted or Refused ends the loop.
  while (seen == TrustDecision::Asking ||
         (seen == TrustDecision::NotAsked && may_ask &&
          !decision.compare_exchange_strong(seen, TrustDecision::Asking))) {
    if (seen == TrustDecision::Asking) {
      decision.wait(TrustDecision::Asking);
      seen = decision.load();
    }
  }
  return seen;
}

void RunPosture::decide_trust(TrustDecision decision) {
  decision_->store(decision);
  decision_->notify_all();
}

RunPostureFlags current_run_posture() {
  const auto& posture = current_task_context().run_posture;
  if (!posture) return {};
  return {posture->session_approved(), posture->workspace_trusted(), posture->run_id()};
}

}  // namespace corvane::runtime
